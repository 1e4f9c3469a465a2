// The string hash: open addressing with linear probing over one heap block.
//
// The placement rules below are deliberately exact: configuration sections are written
// in slot order, so the hash function, the slot counts (31 -> 119 -> 471 ...) and the
// insert-position rule together decide the order of keys in every written file.
#include "corelib/sz_hash.h"

#include <bit>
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
uint32_t HomeSlot(const char *key, size_t len, int32_t slot_count) {
    const auto *p = reinterpret_cast<const unsigned char *>(key);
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

// The word sum above decides where an entry sits, and with it the order of every written
// section, so it stays; but it clusters badly (keys that differ only in a few digits sum
// to neighbouring values) and linear probing through the clusters and through deleted
// slots made large hashes slow. Two aids ride behind the string area of the same block
// and never change where an entry goes:
//  - a key index: an open-addressing table keyed by a well-mixed hash of the key whose
//    32-bit entries name the slot that holds the key. It answers "which slot holds this
//    key" in about one probe. Entry: slot + 1 in the low slot_bits (0 empty, all ones a
//    removed entry), above them as many bits of the key's hash as fit, compared before
//    the key is.
//  - a map of live slots, one bit each, with a summary bit per 64 slots set when all 64
//    are live. It answers "first slot at or after i that is not live" a word at a time.
// Every operation that changes which slots are live keeps both in step.
struct SlotIndex {
    uint32_t mask;       // index size - 1 (a power of two, at least the slot count)
    uint32_t live;       // entries naming a slot
    uint32_t removed;    // entries marked removed
    uint32_t words;      // 64-bit words of the live map
    uint32_t slot_bits;  // low bits of an entry that hold slot + 1
    uint32_t pad;
    uint64_t bits[];  // live map [words], summary [SummaryWords], then the index (32-bit)
};

constexpr uint32_t kIndexEmpty = 0;

int64_t AlignUp8(int64_t n) { return (n + 7) & ~int64_t{7}; }

int64_t SpecBytes(int64_t slot_count, int64_t capacity) {
    return static_cast<int64_t>(sizeof(VLIBSzHash)) +
           slot_count * static_cast<int64_t>(sizeof(VLIBSzHashSlot)) + capacity;
}

int64_t IndexSize(int64_t slot_count) {
    int64_t m = 64;
    while (m < slot_count) m *= 2;
    return m;
}

int64_t MapWords(int64_t slot_count) { return (slot_count + 63) / 64; }
int64_t SummaryWords(int64_t words) { return (words + 63) / 64; }

int64_t AidBytes(int64_t slot_count) {
    const int64_t words = MapWords(slot_count);
    return static_cast<int64_t>(sizeof(SlotIndex)) + 8 * (words + SummaryWords(words)) +
           4 * IndexSize(slot_count);
}

SlotIndex *Aids(const VLIBSzHash *h) {
    const int64_t offset = AlignUp8(SpecBytes(h->slot_count, h->capacity));
    return reinterpret_cast<SlotIndex *>(reinterpret_cast<char *>(const_cast<VLIBSzHash *>(h)) + offset);
}

uint64_t *LiveMap(SlotIndex *x) { return x->bits; }
uint64_t *Summary(SlotIndex *x) { return x->bits + x->words; }
uint32_t *Entries(SlotIndex *x) {
    return reinterpret_cast<uint32_t *>(x->bits + x->words + SummaryWords(x->words));
}
uint32_t SlotMask(const SlotIndex *x) { return (uint32_t{1} << x->slot_bits) - 1; }
uint32_t Removed(const SlotIndex *x) { return SlotMask(x); }

// Marks every slot not live (on a zero-filled block only the tail needs setting); the bits
// past the last slot count as live so that a search never stops on them.
void ResetAids(SlotIndex *x, int32_t slot_count, bool zero_filled) {
    if (!zero_filled) {
        std::memset(x->bits, 0, 8 * static_cast<size_t>(x->words + SummaryWords(x->words)));
        std::memset(Entries(x), 0, 4 * (static_cast<size_t>(x->mask) + 1));
    }
    x->live = 0;
    x->removed = 0;
    const int32_t tail = slot_count % 64;
    if (tail != 0) LiveMap(x)[x->words - 1] = ~uint64_t{0} << tail;
}

void MarkLive(SlotIndex *x, int32_t slot) {
    uint64_t &w = LiveMap(x)[slot / 64];
    w |= uint64_t{1} << (slot % 64);
    if (w == ~uint64_t{0}) Summary(x)[slot / 4096] |= uint64_t{1} << (slot / 64 % 64);
}

void MarkNotLive(SlotIndex *x, int32_t slot) {
    LiveMap(x)[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    Summary(x)[slot / 4096] &= ~(uint64_t{1} << (slot / 64 % 64));
}

// First slot in [from, to) that is not live, or -1.
int32_t FirstNotLive(SlotIndex *x, int32_t from, int32_t to) {
    if (from >= to) return -1;
    const uint64_t *map = LiveMap(x);
    const uint64_t *summary = Summary(x);
    int64_t w = from / 64;
    uint64_t free_bits = ~map[w] & (~uint64_t{0} << (from % 64));
    if (free_bits == 0) {
        const int64_t last = (to - 1) / 64;
        if (++w > last) return -1;
        int64_t s = w / 64;
        uint64_t open = ~summary[s] & (~uint64_t{0} << (w % 64));
        while (open == 0) {
            if (++s > last / 64) return -1;
            open = ~summary[s];
        }
        w = s * 64 + __builtin_ctzll(open);
        if (w > last) return -1;
        free_bits = ~map[w];
    }
    const int64_t slot = w * 64 + __builtin_ctzll(free_bits);
    return slot < to ? static_cast<int32_t>(slot) : -1;
}

uint64_t KeyHash(const char *key, size_t len) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    uint64_t h = len * kMul;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, key + i, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    }
    uint64_t rest = 0;
    if (i < len) std::memcpy(&rest, key + i, len - i);
    h = (h ^ rest) * kMul;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ULL;
    h ^= h >> 32;
    return h;
}

// The high bits of the hash, placed above the slot field (the low bits pick the entry).
uint32_t Tag(const SlotIndex *x, uint64_t hash) { return static_cast<uint32_t>(hash >> 32) & ~SlotMask(x); }

// Slot of a live entry with this key, or -1.
int32_t IndexFind(const VLIBSzHash *h, const char *key, uint64_t hash) {
    SlotIndex *x = Aids(h);
    const uint32_t *entries = Entries(x);
    const uint32_t slot_mask = SlotMask(x);
    const uint32_t tag = Tag(x, hash);
    for (uint64_t i = hash & x->mask;; i = (i + 1) & x->mask) {
        const uint32_t e = entries[i];
        const uint32_t slot_plus_one = e & slot_mask;
        if (slot_plus_one == kIndexEmpty) return -1;
        if (slot_plus_one == slot_mask || (e & ~slot_mask) != tag) continue;
        const VLIBSzHashSlot &s = h->slots[slot_plus_one - 1];
        if (std::strcmp(s.key, key) == 0) return static_cast<int32_t>(slot_plus_one - 1);
    }
}

void IndexPut(SlotIndex *x, int32_t slot, uint64_t hash) {
    uint32_t *entries = Entries(x);
    const uint32_t slot_mask = SlotMask(x);
    uint64_t i = hash & x->mask;
    for (;; i = (i + 1) & x->mask) {
        const uint32_t e = entries[i] & slot_mask;
        if (e == kIndexEmpty) break;
        if (e == slot_mask) {
            --x->removed;
            break;
        }
    }
    entries[i] = Tag(x, hash) | static_cast<uint32_t>(slot + 1);
    ++x->live;
}

// Re-enters every live slot once removed entries fill too much of the index (they end a
// probe only when it reaches an empty entry).
void IndexRebuildIfWorn(VLIBSzHash *h) {
    SlotIndex *x = Aids(h);
    if (static_cast<uint64_t>(x->live + x->removed) * 8 < static_cast<uint64_t>(x->mask + 1) * 7) return;
    std::memset(Entries(x), 0, 4 * (static_cast<size_t>(x->mask) + 1));
    x->live = 0;
    x->removed = 0;
    for (int32_t i = 0; i < h->slot_count; ++i) {
        const VLIBSzHashSlot &s = h->slots[i];
        if (IsLive(s)) IndexPut(x, i, KeyHash(s.key, std::strlen(s.key)));
    }
}

void IndexErase(VLIBSzHash *h, int32_t slot, uint64_t hash) {
    SlotIndex *x = Aids(h);
    uint32_t *entries = Entries(x);
    const uint32_t slot_mask = SlotMask(x);
    for (uint64_t i = hash & x->mask;; i = (i + 1) & x->mask) {
        const uint32_t e = entries[i] & slot_mask;
        if (e == kIndexEmpty) return;  // not reached: every live slot has its entry
        if (e == static_cast<uint32_t>(slot + 1)) {
            entries[i] = Removed(x);
            --x->live;
            ++x->removed;
            return;
        }
    }
}

// Where set and rebuild put a key that is not in the hash: the home slot when empty, else
// the first non-live slot after home, wrapping (a deleted home slot is not reused). -1 only
// if no slot is free, which the growth check prevents.
int32_t NewKeyPosition(const VLIBSzHash *h, const char *key, size_t len) {
    const int32_t n = h->slot_count;
    const auto home = static_cast<int32_t>(HomeSlot(key, len, n));
    if (IsEmpty(h->slots[home])) return home;
    SlotIndex *x = Aids(h);
    const int32_t after = FirstNotLive(x, home + 1, n);
    return after >= 0 ? after : FirstNotLive(x, 0, home);
}

// A zero-filled hash with exactly these sizes, or null (0x0200).
VLIBSzHash *AllocExact(int64_t slot_count, int64_t capacity) {
    const int64_t bytes = SpecBytes(slot_count, capacity);
    if (slot_count <= 0 || slot_count > INT32_MAX || capacity < 0 || capacity > INT32_MAX ||
        bytes > INT32_MAX) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    auto *h = static_cast<VLIBSzHash *>(
        std::calloc(1, static_cast<size_t>(AlignUp8(bytes) + AidBytes(slot_count))));
    if (!h) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    h->capacity = static_cast<int32_t>(capacity);
    h->free_bytes = h->capacity;
    h->slot_count = static_cast<int32_t>(slot_count);
    h->used = 0;
    h->next_free = StringArea(h);
    SlotIndex *x = Aids(h);
    x->mask = static_cast<uint32_t>(IndexSize(slot_count) - 1);
    x->words = static_cast<uint32_t>(MapWords(slot_count));
    // Wide enough for slot + 1 with the all-ones "removed" value above every slot.
    x->slot_bits = static_cast<uint32_t>(std::bit_width(static_cast<uint64_t>(slot_count) + 1));
    ResetAids(x, h->slot_count, true);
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

// Fills a slot that is not live with a new key (copied) and value (copied when given, else
// the slot's value pointer is left for the caller), and enters it in the aids.
void PlaceNew(VLIBSzHash *h, int32_t pos, const char *key, size_t klen, uint64_t hash) {
    h->slots[pos].key = CopyString(h, key, klen);
    ++h->used;
    SlotIndex *x = Aids(h);
    MarkLive(x, pos);
    IndexPut(x, pos, hash);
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
        // The keys of the old hash are distinct, so none is in the new one yet.
        const int32_t pos = NewKeyPosition(h, s.key, klen);
        if (pos < 0 || static_cast<int64_t>(klen + vlen + 2) > h->free_bytes) {
            // Cannot happen with the sizes the growth check computes; refuse rather than overrun.
            std::free(h);
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return nullptr;
        }
        PlaceNew(h, pos, s.key, klen, KeyHash(s.key, klen));
        h->slots[pos].value = CopyString(h, s.value, vlen);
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
    const size_t klen = std::strlen(key);
    const size_t vlen = std::strlen(value);
    if (klen > INT32_MAX / 2 || vlen > INT32_MAX / 2) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    const uint64_t khash = KeyHash(key, klen);
    int32_t i = IndexFind(h, key, khash);
    const bool present = i >= 0;
    if (present && vlen <= std::strlen(h->slots[i].value)) {
        // memmove: the new value may itself be a string of this hash.
        std::memmove(h->slots[i].value, value, vlen + 1);
        return i;
    }
    if (!present) {
        i = NewKeyPosition(h, key, klen);
        if (i < 0) return -1;
    }

    const int64_t need = present ? static_cast<int64_t>(vlen) + 1 : static_cast<int64_t>(klen + vlen) + 2;
    VLIBSzHash *nh = GrowthCheck(h, need);
    if (!nh) return -1;
    if (nh != h) {
        i = present ? IndexFind(nh, key, khash) : NewKeyPosition(nh, key, klen);
        if (i < 0) {  // not reachable: a rebuilt hash has a quarter of its slots free
            std::free(nh);
            return -1;
        }
    }
    if (!present) {
        if (nh == h) IndexRebuildIfWorn(nh);
        PlaceNew(nh, i, key, klen, khash);
    }
    nh->slots[i].value = CopyString(nh, value, vlen);
    if (nh != h) std::free(h);  // only now: key and value may have pointed into it
    *hash = nh;
    return i;
}

const char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key) {
    if (!hash || !key) return nullptr;
    const int32_t i = IndexFind(hash, key, KeyHash(key, std::strlen(key)));
    return i < 0 ? nullptr : hash->slots[i].value;
}

const char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key) {
    if (!hash || !key) return nullptr;
    const uint64_t khash = KeyHash(key, std::strlen(key));
    const int32_t i = IndexFind(hash, key, khash);
    if (i < 0) return nullptr;
    IndexErase(hash, i, khash);
    MarkNotLive(Aids(hash), i);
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
    ResetAids(Aids(hash), hash->slot_count, false);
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
