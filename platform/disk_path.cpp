/*
 * Splits a disk name into kind, unit and number by trying one prefix after another. Two helpers
 * read the rest of the name and must consume it whole, so trailing text such as the "1" of "sda1"
 * makes the parse fail. The outputs are reset before the first test, so a name that is refused
 * leaves them at none and zero.
 */
#include <cstring>
#include <string_view>

#include "corelib/err.h"
#include "platform/disk_path.h"

namespace {
constexpr const char *kModule = "disk_path_parse";

constexpr unsigned kMaxNumber = 9999;
constexpr size_t kMaxLetters = 3;  // sdzzz = 26 + 26^2 + 26^3 = 18278

// A decimal number 1..kMaxNumber without leading zeros, taking the whole of `text`.
bool Number(std::string_view text, unsigned *out) {
    // Four digits at most keep the sum far from overflow, and refusing a leading zero also refuses
    // 0 itself.
    if (text.empty() || text.size() > 4 || text.front() == '0') return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    *out = value;
    return value <= kMaxNumber;
}

// The letters after "sd" counted in base 26 with a = 1: "a" -> 1, "z" -> 26, "aa" -> 27.
bool Letters(std::string_view text, unsigned *out) {
    if (text.empty() || text.size() > kMaxLetters) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < 'a' || c > 'z') return false;
        // For "ab": a gives 1, then 1 * 26 + 2 = 28.
        value = value * 26 + static_cast<unsigned>(c - 'a' + 1);
    }
    *out = value;
    return true;
}

}  // namespace

int VEXADiskPathParse(const char *path, int *kind, unsigned *unit, unsigned *number) {
    if (path == nullptr || kind == nullptr || unit == nullptr || number == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    *kind = kDiskKindNone;
    *unit = 0;
    *number = 0;
    std::string_view name(path);
    if (name.starts_with("/dev/")) name.remove_prefix(5);

    unsigned u = 0;
    unsigned n = 0;
    if (name.starts_with("sd") && Letters(name.substr(2), &n)) {
        *kind = kDiskKindInternal;
    } else if (name.starts_with("sata") && Number(name.substr(4), &n)) {
        *kind = kDiskKindEsata;
    } else if (name.starts_with("usb") && Number(name.substr(3), &n)) {
        *kind = kDiskKindUsb;
    } else if (name.starts_with("eu")) {
        // The search starts behind "eu". In "eu12d3" it finds index 4, so the unit is "12" and the
        // number "3".
        const size_t d = name.find('d', 2);
        if (d == std::string_view::npos || !Number(name.substr(2, d - 2), &u) ||
            !Number(name.substr(d + 1), &n))
            return 0;
        *kind = kDiskKindEunit;
        *unit = u;
    } else {
        return 0;
    }
    *number = n;
    return 1;
}
