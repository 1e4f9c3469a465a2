// The string list: items (32-bit offsets) grow upward from the header, strings grow
// downward from the end of the block, and the block's last byte is a NUL that serves as
// the "hole" item. Invariant kept by every operation:
//   free_bytes == string_top - 24 - 4 * count
#include "corelib/sz_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "corelib/err.h"
#include "corelib/unicode_utf8str.h"

namespace {

constexpr const char *kModule = "sz_list";

constexpr int32_t kHeaderBytes = 24;
constexpr int32_t kMinTotal = 512;
static_assert(sizeof(VLIBSzList) == kHeaderBytes, "the block header is six 32-bit words");

bool ByteSorted(int32_t mode) { return (mode & kSzListSorted) != 0; }
bool CaseSorted(int32_t mode) { return !ByteSorted(mode) && (mode & kSzListCaseSorted) != 0; }

const char *At(const VLIBSzList *l, int32_t off) { return reinterpret_cast<const char *>(l) + off; }
char *At(VLIBSzList *l, int32_t off) { return reinterpret_cast<char *>(l) + off; }
bool IsHole(const VLIBSzList *l, int32_t index) { return l->items[index] == l->empty; }
const char *Item(const VLIBSzList *l, int32_t index) { return At(l, l->items[index]); }

// Bytes a string of this length takes below the string top. Normally length + 1; a ""
// stored into a block that holds no string yet would end on the hole byte itself and
// read as a hole, so it takes one spare byte more and ends just below it.
int64_t StringCost(const VLIBSzList *l, size_t len) {
    return static_cast<int64_t>(len) + 1 + ((len == 0 && l->string_top == l->total_size) ? 1 : 0);
}

VLIBSzList *AllocExact(int64_t total) {
    if (total <= kHeaderBytes || total > INT32_MAX) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    // Zero-filled so that a packed image never carries stale heap bytes in its gap.
    auto *l = static_cast<VLIBSzList *>(std::calloc(1, static_cast<size_t>(total)));
    if (!l) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    l->total_size = static_cast<int32_t>(total);
    l->count = 0;
    l->free_bytes = l->total_size - kHeaderBytes;
    l->mode = kSzListUnsorted;
    l->string_top = l->total_size;
    l->empty = l->total_size - 1;
    return l;
}

// Copies s below the string top and returns its offset; the caller has checked room and
// accounts for the item. memmove: s may lie in this block.
int32_t StoreString(VLIBSzList *l, const char *s, size_t len) {
    l->string_top -= static_cast<int32_t>(StringCost(l, len));
    std::memmove(At(l, l->string_top), s, len + 1);
    return l->string_top;
}

// The list copied into a new block of `total` bytes, holes kept, strings of removed items
// dropped. The old block is not freed.
VLIBSzList *CopyInto(const VLIBSzList *old, int64_t total) {
    VLIBSzList *l = AllocExact(total);
    if (!l) return nullptr;
    l->mode = old->mode;
    for (int32_t i = 0; i < old->count; ++i) {
        if (IsHole(old, i)) {
            l->items[i] = l->empty;
            l->free_bytes -= 4;
            continue;
        }
        const char *s = Item(old, i);
        const size_t len = std::strlen(s);
        const int64_t cost = StringCost(l, len);
        l->items[i] = StoreString(l, s, len);
        l->free_bytes -= static_cast<int32_t>(cost + 4);
    }
    l->count = old->count;
    return l;
}

using Compare = int (*)(const char *, const char *);

int ByteCompare(const char *a, const char *b) { return std::strcmp(a, b); }

// Binary search; the found index, or -(insertion point) - 1. A failing case-insensitive
// comparison (-2) ends the search as "not found here".
int32_t BinarySearch(const VLIBSzList *l, const char *s, Compare cmp, bool case_cmp) {
    int32_t lo = 0;
    int32_t hi = l->count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = cmp(s, Item(l, mid));
        if (case_cmp && c == -2) break;
        if (c < 0) {
            hi = mid - 1;
        } else if (c == 0) {
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    return -lo - 1;
}

int32_t LinearFind(const VLIBSzList *l, const char *s, Compare cmp) {
    for (int32_t i = 0; i < l->count; ++i) {
        if (!IsHole(l, i) && cmp(s, Item(l, i)) == 0) return i;
    }
    return -1;
}

// Stable bottom-up merge sort of the item offsets. Written out rather than std::sort
// because a failing case-insensitive comparison counts as "less" both ways, which is not
// a strict weak order; a merge sort stays in bounds and terminates whatever the answers.
void SortItems(VLIBSzList *l, Compare cmp) {
    const int32_t n = l->count;
    if (n < 2) return;
    auto *buf = static_cast<int32_t *>(std::malloc(static_cast<size_t>(n) * sizeof(int32_t)));
    if (!buf) {
        // No scratch space: a guarded insertion sort in place, slower but never short of memory.
        for (int32_t i = 1; i < n; ++i) {
            const int32_t v = l->items[i];
            int32_t j = i;
            for (; j > 0 && cmp(At(l, v), At(l, l->items[j - 1])) < 0; --j) l->items[j] = l->items[j - 1];
            l->items[j] = v;
        }
        return;
    }
    int32_t *a = l->items;
    int32_t *b = buf;
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = std::min(lo + width, n);
            const int32_t hi = std::min(lo + 2 * width, n);
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) b[k++] = (cmp(At(l, a[j]), At(l, a[i])) < 0) ? a[j++] : a[i++];
            while (i < mid) b[k++] = a[i++];
            while (j < hi) b[k++] = a[j++];
        }
        std::swap(a, b);
    }
    if (a != l->items) std::memcpy(l->items, a, static_cast<size_t>(n) * sizeof(int32_t));
    std::free(buf);
}

}  // namespace

VLIBSzList *VLIBCSzListAlloc(int size) { return AllocExact(size > kMinTotal ? size : kMinTotal); }

void VLIBCSzListFree(VLIBSzList *list) { std::free(list); }

const char *VLIBCSzListGet(const VLIBSzList *list, int index) {
    if (!list || index < 0 || index >= list->count) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    return Item(list, index);
}

int VLIBCSzListInsert(VLIBSzList **list, int index, const char *str) {
    if (!list || !*list || !str || index < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    VLIBSzList *const orig = *list;
    const size_t len = std::strlen(str);
    if (len > INT32_MAX / 2) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }

    int32_t i = index;
    if (ByteSorted(orig->mode) || CaseSorted(orig->mode)) {
        const bool case_cmp = CaseSorted(orig->mode);
        const int32_t r =
            BinarySearch(orig, str, case_cmp ? VLIBCUnicodeUTF8StrCaseCmp : ByteCompare, case_cmp);
        i = r >= 0 ? r : -r - 1;
    }

    auto need_in = [&](const VLIBSzList *l) {
        int64_t need = StringCost(l, len) + 4;
        if (i >= l->count) need += 4 * (static_cast<int64_t>(i) - l->count);
        return need;
    };

    // Double until it fits. Blocks in between are freed at once; the original only at the
    // end, because str may point into it.
    VLIBSzList *l = orig;
    while (l->free_bytes < need_in(l)) {
        VLIBSzList *bigger = CopyInto(l, 2 * static_cast<int64_t>(l->total_size));
        if (!bigger) {
            if (l != orig) std::free(orig);
            *list = l;
            return -1;
        }
        if (l != orig) std::free(l);
        l = bigger;
        *list = l;
    }

    const int64_t need = need_in(l);
    const int32_t off = StoreString(l, str, len);
    if (i < l->count) {
        std::memmove(&l->items[i + 1], &l->items[i], static_cast<size_t>(l->count - i) * sizeof(int32_t));
        ++l->count;
    } else {
        for (int32_t j = l->count; j < i; ++j) l->items[j] = l->empty;
        l->count = i + 1;
    }
    l->items[i] = off;
    l->free_bytes -= static_cast<int32_t>(need);
    if (l != orig) std::free(orig);
    *list = l;
    return i;
}

int VLIBCSzListPush(VLIBSzList **list, const char *str) {
    if (!list || !*list || !str) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    return VLIBCSzListInsert(list, (*list)->count, str);
}

int VLIBCSzListFind(const VLIBSzList *list, const char *str) {
    if (!list || !str || CaseSorted(list->mode)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (ByteSorted(list->mode)) {
        const int32_t r = BinarySearch(list, str, ByteCompare, false);
        return r >= 0 ? r : -1;
    }
    return LinearFind(list, str, ByteCompare);
}

int VLIBCSzListCaseFind(const VLIBSzList *list, const char *str) {
    if (!list || !str || ByteSorted(list->mode)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (CaseSorted(list->mode)) {
        const int32_t r = BinarySearch(list, str, VLIBCUnicodeUTF8StrCaseCmp, true);
        return r >= 0 ? r : -1;
    }
    return LinearFind(list, str, VLIBCUnicodeUTF8StrCaseCmp);
}

const char *VLIBCSzListRemove(VLIBSzList *list, int index) {
    if (!list || list->count <= 0 || index < 0 || index >= list->count) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    const char *removed = Item(list, index);
    std::memmove(&list->items[index], &list->items[index + 1],
                 static_cast<size_t>(list->count - index - 1) * sizeof(int32_t));
    --list->count;
    list->free_bytes += 4;
    return removed;
}

const char *VLIBCSzListShift(VLIBSzList *list) {
    if (!list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    return VLIBCSzListRemove(list, 0);
}

void VLIBCSzListClear(VLIBSzList *list) {
    if (!list) return;
    list->count = 0;
    list->free_bytes = list->total_size - kHeaderBytes;
    list->string_top = list->total_size;
}

void VLIBCSzListSort(VLIBSzList *list, int mode) {
    if (!list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return;
    }
    if (list->mode == kSzListUnsorted) {
        if (ByteSorted(mode)) {
            VLIBCSzListCompact(list);
            SortItems(list, ByteCompare);
        } else if (mode & kSzListCaseSorted) {
            VLIBCSzListCompact(list);
            SortItems(list, VLIBCUnicodeUTF8StrCaseCmp);
        }
    }
    list->mode = mode;
}

void VLIBCSzListCompact(VLIBSzList *list) {
    if (!list) return;
    int32_t kept = 0;
    for (int32_t i = 0; i < list->count; ++i) {
        if (!IsHole(list, i)) list->items[kept++] = list->items[i];
    }
    list->free_bytes += 4 * (list->count - kept);
    list->count = kept;
}

VLIBSzList *VLIBCSzListExpand(VLIBSzList *list) {
    if (!list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    VLIBSzList *bigger = CopyInto(list, 2 * static_cast<int64_t>(list->total_size));
    if (!bigger) return nullptr;
    std::free(list);
    return bigger;
}

namespace {

bool Contains(const VLIBSzList *l, const char *s, int32_t mode) {
    return (CaseSorted(mode) ? LinearFind(l, s, VLIBCUnicodeUTF8StrCaseCmp)
                             : LinearFind(l, s, ByteCompare)) >= 0;
}

// Union of other into *target; the four cases of (target sorted?, other sorted?).
VLIBSzList *Union(VLIBSzList **target, const VLIBSzList *other) {
    VLIBSzList *t = *target;
    VLIBCSzListCompact(t);
    const int32_t c0 = t->count;
    const int32_t t_mode = t->mode;
    const int32_t o_mode = other->mode;

    if (t_mode == kSzListUnsorted && o_mode == kSzListUnsorted) {
        for (int32_t k = 0; k < other->count; ++k) {
            if (IsHole(other, k)) continue;
            const char *x = Item(other, k);
            if (LinearFind(*target, x, ByteCompare) >= 0) continue;
            if (VLIBCSzListPush(target, x) < 0) return nullptr;
        }
        return *target;
    }

    if (t_mode == kSzListUnsorted) {  // other sorted
        for (int32_t k = 0; k < other->count; ++k) {
            if (IsHole(other, k)) continue;
            if (VLIBCSzListPush(target, Item(other, k)) < 0) return nullptr;
        }
        t = *target;
        for (int32_t j = c0 - 1; j >= 0; --j) {
            const char *x = Item(t, j);
            const int found = CaseSorted(o_mode) ? VLIBCSzListCaseFind(other, x) : VLIBCSzListFind(other, x);
            if (found >= 0) (void)VLIBCSzListRemove(t, j);  // j < count: cannot fail
        }
        return t;
    }

    if (o_mode == kSzListUnsorted) {  // target sorted
        t->mode = kSzListUnsorted;
        for (int32_t k = 0; k < other->count; ++k) {
            if (IsHole(other, k)) continue;
            const char *x = Item(other, k);
            if (Contains(*target, x, t_mode)) continue;
            if (VLIBCSzListPush(target, x) < 0) return nullptr;
        }
        VLIBCSzListSort(*target, t_mode);
        return *target;
    }

    // Both sorted in the same mode: a merge walk over target's original items.
    const bool case_cmp = CaseSorted(t_mode);
    const Compare cmp = case_cmp ? VLIBCUnicodeUTF8StrCaseCmp : ByteCompare;
    t->mode = kSzListUnsorted;
    int32_t i = 0;
    int32_t k = 0;
    while (i < c0 && k < other->count) {
        if (IsHole(other, k)) {
            ++k;
            continue;
        }
        const int c = cmp(Item(*target, i), Item(other, k));
        if (case_cmp && c == -2) return nullptr;
        if (c < 0) {
            ++i;
        } else if (c > 0) {
            if (VLIBCSzListPush(target, Item(other, k)) < 0) return nullptr;
            ++k;
        } else {
            ++i;
            ++k;
        }
    }
    for (; k < other->count; ++k) {
        if (IsHole(other, k)) continue;
        if (VLIBCSzListPush(target, Item(other, k)) < 0) return nullptr;
    }
    VLIBCSzListSort(*target, t_mode);
    return *target;
}

}  // namespace

VLIBSzList *VLIBCSzListOr(VLIBSzList **target, const VLIBSzList *other, int flags) {
    (void)flags;  // reserved, always 0
    if (!target || !*target || !other) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    const VLIBSzList *t = *target;
    if (t->mode != kSzListUnsorted && other->mode != kSzListUnsorted && t->mode != other->mode) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    if (other != t) return Union(target, other);
    // A list united with itself: work from a copy, since appending may free the block
    // that `other` points at.
    VLIBSzList *copy = static_cast<VLIBSzList *>(std::malloc(static_cast<size_t>(t->total_size)));
    if (!copy) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    std::memcpy(copy, t, static_cast<size_t>(t->total_size));
    VLIBSzList *r = Union(target, copy);
    std::free(copy);
    return r;
}
