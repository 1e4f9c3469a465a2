// Packing a string list into its stored image and storing it in a key/value database.
//
// Image: the list block byte for byte, little-endian 32-bit words, every "pointer" a byte
// offset from the start of the image:
//   0 total size | 4 count | 8 free bytes | 12 mode | 16 string top | 20 empty byte
//   24 item offsets[count] | gap | strings ... | NUL (the empty string, last byte)
// The in-memory list already keeps offsets, so packing is a copy with the words put in
// little-endian order (nothing to do on the appliance's x86).
#include "corelib/sz_list_db.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "corelib/unicode_utf8str.h"

namespace {

constexpr const char *kModule = "sz_list_db";
constexpr int32_t kHeaderWords = 6;
constexpr int32_t kHeaderBytes = 4 * kHeaderWords;

void PutLe32(unsigned char *p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    p[2] = static_cast<unsigned char>(u >> 16);
    p[3] = static_cast<unsigned char>(u >> 24);
}

int32_t GetLe32(const unsigned char *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Every field of a stored image checked before any of it is used: an image comes from a
// database, that is from outside. Returns 0 when the image describes a list as the list
// operations keep it, else the code to record:
//   - the header fits, the total is the image size, the last byte is the NUL of holes;
//   - the item array ends at or below the string top, and free bytes are exactly the gap
//     between them;
//   - every item is a hole or a string that starts in the string area, ends with a NUL
//     inside it (the highest string may end on the hole byte), and shares no byte with
//     any other item's string.
// The last rule is what keeps growth in bounds: an expansion copies every item's string
// on its own, so strings that overlap or repeat would need more room than the image had.
//   words 77 8 0 0 56 76, eight items at 56, "AAAA...A" at 56 -> refused (eight items,
//   one string).
int CheckImage(const unsigned char *img, int size) {
    if (size < kHeaderBytes + 1) return vlibc::kErrBadFormat;
    const int64_t total = GetLe32(img + 0);
    const int64_t count = GetLe32(img + 4);
    const int64_t free_bytes = GetLe32(img + 8);
    const int64_t top = GetLe32(img + 16);
    const int64_t empty = GetLe32(img + 20);
    if (total != size || empty != total - 1 || img[total - 1] != 0) return vlibc::kErrBadFormat;
    if (count < 0 || kHeaderBytes + 4 * count > top || top > total) return vlibc::kErrBadFormat;
    if (free_bytes != top - kHeaderBytes - 4 * count) return vlibc::kErrBadFormat;
    std::vector<int32_t> starts;
    try {
        starts.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return vlibc::kErrOutOfMemory;
    }
    for (int64_t i = 0; i < count; ++i) {
        const int32_t off = GetLe32(img + kHeaderBytes + 4 * i);
        if (off == empty) continue;  // a hole
        if (off < top || off >= total) return vlibc::kErrBadFormat;
        starts.push_back(off);
    }
    // Sorted by start, each string must end before the next one starts. The image's last
    // byte is a NUL, so every string found in the area ends inside it.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const char *s = reinterpret_cast<const char *>(img) + starts[i];
        const int64_t end =
            starts[i] + static_cast<int64_t>(strnlen(s, static_cast<size_t>(total - starts[i])));
        if (i + 1 < starts.size() && end >= starts[i + 1]) return vlibc::kErrBadFormat;
    }
    return 0;
}

}  // namespace

void *VLIBCListDBPack(const VLIBSzList *list, int size) {
    // The image is the whole block: any other size would read past it or cut it short.
    if (!list || size <= 0 || size != list->total_size) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    auto *img = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(size)));
    if (!img) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    std::memcpy(img, list, static_cast<size_t>(size));
    const int32_t header[kHeaderWords] = {list->total_size, list->count,      list->free_bytes,
                                          list->mode,       list->string_top, list->empty};
    for (int32_t w = 0; w < kHeaderWords; ++w) PutLe32(img + 4 * w, header[w]);
    for (int32_t i = 0; i < list->count; ++i) PutLe32(img + kHeaderBytes + 4 * i, list->items[i]);
    return img;
}

VLIBSzList *VLIBCListDBUnpack(const void *image, int size) {
    if (!image || size <= 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    const auto *img = static_cast<const unsigned char *>(image);
    if (int code = CheckImage(img, size); code != 0) {
        VLIBC_SET_ERR(code);
        return nullptr;
    }
    auto *list = static_cast<VLIBSzList *>(std::malloc(static_cast<size_t>(size)));
    if (!list) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    std::memcpy(list, img, static_cast<size_t>(size));
    list->total_size = GetLe32(img + 0);
    list->count = GetLe32(img + 4);
    list->free_bytes = GetLe32(img + 8);
    list->mode = GetLe32(img + 12);
    list->string_top = GetLe32(img + 16);
    list->empty = GetLe32(img + 20);
    for (int32_t i = 0; i < list->count; ++i) list->items[i] = GetLe32(img + kHeaderBytes + 4 * i);
    return list;
}

int VLIBCListDBStore(VLIBCKeyValueDB *db, const char *key, const VLIBSzList *list, int prefix) {
    if (!db || !key || !list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The key is stored upper-cased, optionally behind "#", with its NUL counted:
    //   ("shares", prefix) -> "#SHARES\0", 8 bytes.
    // Upper-casing can change the byte length ("ǰ" -> "J̌"), so the buffer and the stored
    // length follow the upper-cased text, not the original key.
    std::string db_key;
    try {
        const std::optional<std::string> upper = vlibc::Utf8Upper(key);
        if (!upper) return -1;
        db_key = prefix ? "#" + *upper : *upper;
    } catch (const std::bad_alloc &) {
        // No exception leaves the library: running out of memory is a recorded failure.
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    void *image = VLIBCListDBPack(list, list->total_size);
    if (!image) return -1;
    const int rc = db->Put(db_key.c_str(), static_cast<int>(db_key.size() + 1), image, list->total_size);
    std::free(image);
    return rc == 0 ? 0 : -1;
}

int VLIBCListDBSet(VLIBCKeyValueDB *db, const char *key, const VLIBSzList *list) {
    return VLIBCListDBStore(db, key, list, 1);
}
