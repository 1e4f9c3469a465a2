/*
 * Builds an expansion unit's display name from the model stored in a key/value file: the maker's
 * word is stripped, and the unit number is appended. A missing model and one with nothing left
 * after stripping give the same error.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "platform/eunit.h"

namespace {
constexpr const char *kModule = "eunit_name_get";
}

int VEXAEunitNameGetIn(const char *info_path, unsigned unit, char *buf, int size) {
    if (info_path == nullptr || unit == 0 || buf == nullptr || size <= 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char key[32];
    std::snprintf(key, sizeof key, "eunit%u_model", unit);
    char model[1024];
    const int found = VLIBCFileGetKeyValue(info_path, key, model, sizeof model, 0);
    if (found < 0) return -1;  // the reader recorded why
    if (found == 0) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    std::string_view name(model);
    if (name.starts_with(kEunitMaker)) {
        // Only a whole word is the maker's name: "VEXA DX517", not "VEXADX517".
        const std::string_view rest = name.substr(std::strlen(kEunitMaker));
        // " DX517" gives 1 and the name becomes "DX517". For "VEXADX517" the result is 0 and the
        // name stays whole. With only blanks it is npos, which leaves an empty name.
        const size_t text = rest.find_first_not_of(" \t");
        if (rest.empty()) {
            name = rest;
        } else if (text != 0) {
            name = text == std::string_view::npos ? std::string_view() : rest.substr(text);
        }
    }
    if (name.empty()) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    const int n = std::snprintf(buf, static_cast<size_t>(size), "%.*s-%u", static_cast<int>(name.size()),
                                name.data(), unit);
    // n excludes the NUL, so "DX517-1" needs 8 bytes. On this failure buf already holds the
    // shortened name.
    if (n < 0 || n >= size) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    return 0;
}

int VEXAEunitNameGet(unsigned unit, char *buf, int size) {
    return VEXAEunitNameGetIn(kEunitInfoPath, unit, buf, size);
}
