// The string hash: open addressing with linear probing over one heap block.
//
// The placement rules below are deliberately exact: configuration sections are written
// in slot order, so the hash function, the slot counts (31 -> 119 -> 471 ...) and the
// insert-position rule together decide the order of keys in every written file.
#include "corelib/sz_hash.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "corelib/err.h"

namespace {

constexpr const char *kModule = "sz_hash";

constexpr int32_t kInitialSlots = 31;
constexpr int32_t kMinStringArea = 512;

bool IsLive(const VLIBSzHashSlot &s) { return s.key != nullptr; }
bool IsEmpty(const VLIBSzHashSlot &s) { return s.key == nullptr && s.value == nullptr; }

char *StringArea(VLIBSzHash *h) { return reinterpret_cast<char *>(h->slots + h->slot_count); }

// Sum of the key read as little-endian 32-bit words (the last one zero-padded on the
// high side), modulo the slot count. "ab" -> 0x6261 -> slot 13 of 31; "" -> slot 0.
uint32_t HomeSlot(const char *key, int32_t slot_count) {
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    const size_t len = std::strlen(key);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        sum += static_cast<uint32_t>(p[i]) | static_cast<uint32_t>(p[i + 1]) << 8 |
               static_cast<uint32_t>(p[i + 2]) << 16 | static_cast<uint32_t>(p[i + 3]) << 24;
    }
    uint32_t rest = 0;
    for (size_t shift = 0; i < len; ++i, shift += 8) rest |= static_cast<uint32_t>(p[i]) << shift;
    sum += rest;
    return sum % static_cast<uint32_t>(slot_count);
}

// Slot of a live entry with this key, or -1.
int32_t Lookup(const VLIBSzHash *h, const char *key) {
    const int32_t n = h->slot_count;
    const auto home = static_cast<int32_t>(HomeSlot(key, n));
    const VLIBSzHashSlot &first = h->slots[home];
    if (IsLive(first) && std::strcmp(first.key, key) == 0) return home;
    if (IsEmpty(first)) return -1;
    for (int32_t i = (home + 1) % n; i != home; i = (i + 1) % n) {
        const VLIBSzHashSlot &s = h->slots[i];
        if (IsLive(s)) {
            if (std::strcmp(s.key, key) == 0) return i;
        } else if (IsEmpty(s)) {
            return -1;
        }
    }
    return -1;
}

// Where set and rebuild put the key: its live slot when present, else the home slot when
// empty, else the first non-live slot after home (a deleted home slot is not reused).
// -1 only if no slot is free, which the growth check prevents.
int32_t InsertPosition(const VLIBSzHash *h, const char *key) {
    const int32_t n = h->slot_count;
    const auto home = static_cast<int32_t>(HomeSlot(key, n));
    const VLIBSzHashSlot &first = h->slots[home];
    if (IsEmpty(first) || (IsLive(first) && std::strcmp(first.key, key) == 0)) return home;
    int32_t remembered = -1;
    for (int32_t i = (home + 1) % n; i != home; i = (i + 1) % n) {
        const VLIBSzHashSlot &s = h->slots[i];
        if (IsLive(s)) {
            if (std::strcmp(s.key, key) == 0) return i;
            continue;
        }
        if (remembered < 0) remembered = i;
        if (IsEmpty(s)) break;
    }
    return remembered;
}

// A zero-filled hash with exactly these sizes, or null (0x0200).
VLIBSzHash *AllocExact(int64_t slot_count, int64_t capacity) {
    const int64_t bytes = static_cast<int64_t>(sizeof(VLIBSzHash)) +
                          slot_count * static_cast<int64_t>(sizeof(VLIBSzHashSlot)) + capacity;
    if (slot_count <= 0 || slot_count > INT32_MAX || capacity < 0 || capacity > INT32_MAX ||
        bytes > INT32_MAX) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    auto *h = static_cast<VLIBSzHash *>(std::calloc(1, static_cast<size_t>(bytes)));
    if (!h) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    h->capacity = static_cast<int32_t>(capacity);
    h->free_bytes = h->capacity;
    h->slot_count = static_cast<int32_t>(slot_count);
    h->used = 0;
    h->next_free = StringArea(h);
    return h;
}

// Copies the string (with its NUL) to the next free byte. The caller has checked room.
char *CopyString(VLIBSzHash *h, const char *s, size_t len) {
    char *dst = h->next_free;
    std::memmove(dst, s, len + 1);
    h->next_free += len + 1;
    h->free_bytes -= static_cast<int32_t>(len + 1);
    return dst;
}

// Live entries re-placed, in old slot order, into a new block; deleted slots and dead
// bytes are dropped. The old block is left alone: the caller frees it once nothing it
// still reads (possibly the caller's own key or value) points into it.
VLIBSzHash *Rebuild(const VLIBSzHash *old, int64_t slot_count, int64_t capacity) {
    VLIBSzHash *h = AllocExact(slot_count, capacity);
    if (!h) return nullptr;
    for (int32_t i = 0; i < old->slot_count; ++i) {
        const VLIBSzHashSlot &s = old->slots[i];
        if (!IsLive(s)) continue;
        const size_t klen = std::strlen(s.key);
        const size_t vlen = std::strlen(s.value);
        const int32_t pos = InsertPosition(h, s.key);
        if (pos < 0 || static_cast<int64_t>(klen + vlen + 2) > h->free_bytes) {
            // Cannot happen with the sizes the growth check computes; refuse rather than overrun.
            std::free(h);
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return nullptr;
        }
        h->slots[pos].key = CopyString(h, s.key, klen);
        h->slots[pos].value = CopyString(h, s.value, vlen);
        ++h->used;
    }
    return h;
}

// Makes room for `need` more string bytes and keeps a quarter of the slots free.
// Returns the hash to use (the same one when nothing had to change), or null when a
// needed rebuild could not be allocated (the old hash is then untouched).
VLIBSzHash *GrowthCheck(VLIBSzHash *h, int64_t need) {
    const int64_t n = h->slot_count;
    const int64_t free_slots = n - h->used;  // deleted slots count as free
    const int64_t new_n = (free_slots * 4 < n) ? 4 * n - 5 : n;
    int64_t new_capacity = h->capacity;
    if (h->free_bytes > need) {
        if (new_n == n) return h;
    } else {
        const int64_t avg = h->used > 0 ? h->capacity / h->used : need;
        new_capacity = h->capacity + need + avg * free_slots;
    }
    return Rebuild(h, new_n, new_capacity);
}

}  // namespace

VLIBSzHash *VLIBCSzHashAlloc(int size) {
    return AllocExact(kInitialSlots, size > kMinStringArea ? size : kMinStringArea);
}

void VLIBCSzHashFree(VLIBSzHash *hash) { std::free(hash); }

int VLIBCSzHashSetValue(VLIBSzHash **hash, const char *key, const char *value) {
    if (!hash || !*hash || !key || !value) return -1;
    VLIBSzHash *h = *hash;
    int32_t i = InsertPosition(h, key);
    if (i < 0) return -1;
    const size_t klen = std::strlen(key);
    const size_t vlen = std::strlen(value);
    if (klen > INT32_MAX / 2 || vlen > INT32_MAX / 2) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }

    const bool present = IsLive(h->slots[i]);
    if (present && vlen <= std::strlen(h->slots[i].value)) {
        // memmove: the new value may itself be a string of this hash.
        std::memmove(h->slots[i].value, value, vlen + 1);
        return i;
    }

    const int64_t need = present ? static_cast<int64_t>(vlen) + 1 : static_cast<int64_t>(klen + vlen) + 2;
    VLIBSzHash *nh = GrowthCheck(h, need);
    if (!nh) return -1;
    if (nh != h) {
        i = InsertPosition(nh, key);
        if (i < 0) {  // not reachable: a rebuilt hash has a quarter of its slots free
            std::free(nh);
            return -1;
        }
    }
    VLIBSzHashSlot &slot = nh->slots[i];
    if (!present) {
        slot.key = CopyString(nh, key, klen);
        ++nh->used;
    }
    slot.value = CopyString(nh, value, vlen);
    if (nh != h) std::free(h);  // only now: key and value may have pointed into it
    *hash = nh;
    return i;
}

const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key) {
    if (!hash || !key) return nullptr;
    const int32_t i = Lookup(hash, key);
    return i < 0 ? nullptr : hash->slots[i].value;
}

const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key) {
    if (!hash || !key) return nullptr;
    const int32_t i = Lookup(hash, key);
    if (i < 0) return nullptr;
    // The value pointer stays: it is what tells a deleted slot from an empty one.
    hash->slots[i].key = nullptr;
    --hash->used;
    return hash->slots[i].value;
}

void VLIBCSzHashClear(VLIBSzHash *hash) {
    if (!hash) return;
    for (int32_t i = 0; i < hash->slot_count; ++i) hash->slots[i].key = nullptr;
    hash->free_bytes = hash->capacity;
    hash->next_free = StringArea(hash);
    hash->used = 0;
}

int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **list) {
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (hash->used == 0) return 0;
    int count = 0;
    for (int32_t i = 0; i < hash->slot_count; ++i) {
        const VLIBSzHashSlot &s = hash->slots[i];
        if (!IsLive(s)) continue;
        if (list && VLIBCSzListPush(list, s.key) < 0) return -1;
        ++count;
    }
    return count;
}

int VLIBCSzHash2File(FILE *out, const char *section, const VLIBSzHash *hash, const char *format) {
    const char *fmt = format ? format : "%s=%s\n";
    if (!out || !VLIBCFileCheckFormat(fmt)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (section && std::fprintf(out, "[%s]\n", section) < 0) {
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    if (!hash) return 0;
    for (int32_t i = 0; i < hash->slot_count; ++i) {
        const VLIBSzHashSlot &s = hash->slots[i];
        if (!IsLive(s)) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Safe: VLIBCFileCheckFormat admits only "%s" (exactly two) and "%%".
        const int rc = std::fprintf(out, fmt, s.key, s.value);
#pragma GCC diagnostic pop
        if (rc < 0) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return -1;
        }
    }
    return 0;
}

namespace {

// Walks a pair format the way both pair writers read it (the formatted write here and the
// line writer of the flat files): the only directives are "%s" and "%%". True when there
// are exactly two "%s", a '=' between them and a line feed after the second. A directive
// with flags, a width or a precision ("%-20s", "%.1s") is refused: one writer would honour
// it and the other print it, so the same format would give two different files.
//   "%s=\"%s\"\n" -> true;  "%s=%%s\n%.1s" -> false (a precision; "%%s" prints "%s");
//   "%s=%%s\n%s" -> false (no line feed after the second "%s");  "%s=%s%n\n" -> false
bool IsPairFormat(const char *fmt) {
    int strings = 0;
    bool eq = false;
    bool newline = false;
    for (const char *p = fmt; *p; ++p) {
        if (*p == '%') {
            ++p;
            if (*p == '%') continue;
            if (*p != 's') return false;
            if (++strings == 2 && !eq) return false;
        } else if (*p == '=' && strings == 1) {
            eq = true;
        } else if (*p == '\n' && strings == 2) {
            newline = true;
        }
    }
    return strings == 2 && newline;
}

}  // namespace

int VLIBCFileCheckFormat(const char *format) {
    if (!format) return 1;
    if (!IsPairFormat(format)) {
        VLIBC_SET_ERR(vlibc::kErrBadFormat);
        return 0;
    }
    return 1;
}
