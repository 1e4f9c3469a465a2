// UTF-8 helpers built on ICU: upper-casing, case-insensitive ordering and counting code
// points, all for the system's default locale.
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/err.h"
#include "corelib/string_util.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using U16Buffer = std::unique_ptr<UChar[], FreeDeleter>;

// Failure kinds of the helpers below, so that each public function can record the code
// under its own module name.
enum class Fail { kNone, kMemory, kConvert };

// Runs an ICU call that writes UTF-16 twice: once to measure the result, then into a
// newly allocated buffer of that size (with room for the NUL). `call(dest, capacity,
// &status)` returns the length in code units, which *len gets.
template <class Call>
U16Buffer Preflighted(Call call, int32_t *len, Fail *fail) {
    UErrorCode st = U_ZERO_ERROR;
    const int32_t n = call(nullptr, 0, &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) {
        *fail = Fail::kConvert;
        return nullptr;
    }
    U16Buffer buf(static_cast<UChar *>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(UChar))));
    if (!buf) {
        *fail = Fail::kMemory;
        return nullptr;
    }
    st = U_ZERO_ERROR;
    *len = call(buf.get(), n + 1, &st);
    if (U_FAILURE(st)) {
        *fail = Fail::kConvert;
        return nullptr;
    }
    return buf;
}

// UTF-8 -> newly allocated UTF-16 (NUL-terminated); *len gets its length in code units.
// Ill-formed UTF-8 is a conversion failure.
U16Buffer ToUtf16(const char *s, int32_t *len, Fail *fail) {
    return Preflighted(
        [s](UChar *dest, int32_t capacity, UErrorCode *st) {
            int32_t n = 0;
            u_strFromUTF8(dest, capacity, &n, s, -1, st);
            return n;
        },
        len, fail);
}

// Locale-sensitive upper-casing of UTF-16 into a newly allocated buffer.
U16Buffer ToUpper(const UChar *s, int32_t len, int32_t *out_len, Fail *fail) {
    const char *locale = uloc_getDefault();
    return Preflighted(
        [s, len, locale](UChar *dest, int32_t capacity, UErrorCode *st) {
            return u_strToUpper(dest, capacity, s, len, locale, st);
        },
        out_len, fail);
}

U16Buffer Utf8ToUpper16(const char *s, int32_t *len, Fail *fail) {
    int32_t n = 0;
    U16Buffer u = ToUtf16(s, &n, fail);
    return u ? ToUpper(u.get(), n, len, fail) : nullptr;
}

// The collator of the system locale, opened on first successful use and kept for the
// life of the process (opening one costs far more than a comparison).
UCollator *Collator() {
    static UCollator *collator = nullptr;
    if (!collator) {
        UErrorCode st = U_ZERO_ERROR;
        UCollator *c = ucol_open(uloc_getDefault(), &st);
        if (U_FAILURE(st)) {
            ucol_close(c);
            return nullptr;
        }
        collator = c;
    }
    return collator;
}

}  // namespace

int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
    static constexpr const char *kModule = "unicode_utf8str_case_cmp";
    if (!a || !b) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -2;
    }
    Fail fail = Fail::kNone;
    int32_t alen = 0;
    int32_t blen = 0;
    U16Buffer ua = Utf8ToUpper16(a, &alen, &fail);
    U16Buffer ub = ua ? Utf8ToUpper16(b, &blen, &fail) : nullptr;
    if (!ub) {
        VLIBC_SET_ERR(fail == Fail::kMemory ? vlibc::kErrOutOfMemory : vlibc::kErrConvert);
        return -2;
    }
    UCollator *coll = Collator();
    if (!coll) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -2;
    }
    switch (ucol_strcoll(coll, ua.get(), alen, ub.get(), blen)) {
    case UCOL_LESS:
        return -1;
    case UCOL_GREATER:
        return 1;
    default:
        return 0;
    }
}

int VLIBCUnicodeUTF8StrUpper(const char *src, char *dest, int size) {
    static constexpr const char *kModule = "unicode_utf8str_upper";
    if (!src || size < 0 || (!dest && size > 0)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (*src == '\0') {
        if (size > 0) dest[0] = '\0';
        return 0;
    }
    Fail fail = Fail::kNone;
    int32_t ulen = 0;
    U16Buffer upper = Utf8ToUpper16(src, &ulen, &fail);
    if (!upper) {
        VLIBC_SET_ERR(fail == Fail::kMemory ? vlibc::kErrOutOfMemory : vlibc::kErrConvert);
        return -1;
    }
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = 0;
    u_strToUTF8(nullptr, 0, &n, upper.get(), ulen, &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) {
        VLIBC_SET_ERR(vlibc::kErrConvert);
        return -1;
    }
    if (size == 0) return n;
    if (n >= size) {
        dest[0] = '\0';  // does not fit: empty text, the result still tells the length needed
        return n;
    }
    st = U_ZERO_ERROR;
    u_strToUTF8(dest, size, &n, upper.get(), ulen, &st);
    if (U_FAILURE(st)) {
        dest[0] = '\0';
        VLIBC_SET_ERR(vlibc::kErrConvert);
        return -1;
    }
    return n;
}

std::optional<std::string> vlibc::Utf8Upper(const char *text) {
    const int len = VLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (len < 0) return std::nullopt;
    std::string out(static_cast<size_t>(len) + 1, '\0');
    if (VLIBCUnicodeUTF8StrUpper(text, out.data(), len + 1) != len) return std::nullopt;
    out.resize(static_cast<size_t>(len));
    return out;
}

int VLIBCUnicodeUTF8StrCountChar(const char *str) {
    static constexpr const char *kModule = "unicode_utf8str_count_char";
    if (!str) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    Fail fail = Fail::kNone;
    int32_t len = 0;
    U16Buffer u = ToUtf16(str, &len, &fail);
    if (!u) {
        VLIBC_SET_ERR(fail == Fail::kMemory ? vlibc::kErrOutOfMemory : vlibc::kErrConvert);
        return -1;
    }
    return u_countChar32(u.get(), len);
}
