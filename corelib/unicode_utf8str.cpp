// UTF-8 helpers built on ICU: upper-casing, case-insensitive ordering and counting code
// points, all for the system's default locale.
//
// ICU is loaded on first use (dlopen), not at program start. Its two libraries carry some
// ten thousand relocations and pull in the shared C++ library; loading them made up most of
// the start-up time of every updater run, although only a few runs ever call these helpers.
// The libraries and entry points are the very ones a link against ICU would bind to: the
// soname of the major version these headers belong to ("libicuuc.so.72") and the versioned
// symbol names ("u_strToUpper_72"). When ICU cannot be loaded, the helpers fail with
// 0x0900 (cannot open) instead of the program not starting at all.
#include "corelib/unicode_utf8str.h"

#include <dlfcn.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/err.h"
#include "corelib/fd.h"

namespace {

// The entry point's name as the headers spell it after ICU's renaming ("u_strToUpper_72").
#define VOS_ICU_SYMBOL_TEXT(name) #name
#define VOS_ICU_SYMBOL(name) VOS_ICU_SYMBOL_TEXT(name)

template <class Fn>
bool Resolve(void *library, const char *name, Fn **fn) {
    *fn = library ? reinterpret_cast<Fn *>(::dlsym(library, name)) : nullptr;
    return *fn != nullptr;
}

// The ICU calls of this module, resolved once for the life of the process (the libraries
// are never unloaded). Null members mean the library or an entry point is missing.
struct IcuCommon {
    decltype(u_strFromUTF8) *str_from_utf8 = nullptr;
    decltype(u_strToUTF8) *str_to_utf8 = nullptr;
    decltype(u_strToUpper) *str_to_upper = nullptr;
    decltype(u_countChar32) *count_char32 = nullptr;
    decltype(uloc_getDefault) *locale_default = nullptr;
    bool ok = false;
};

struct IcuCollation {
    decltype(ucol_open) *open = nullptr;
    decltype(ucol_strcoll) *strcoll = nullptr;
    decltype(ucol_close) *close = nullptr;
    bool ok = false;
};

// libicuuc: conversions, case mapping, the default locale. Null when not loadable.
const IcuCommon *Common() {
    static const IcuCommon icu = [] {
        IcuCommon c;
        void *uc = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_LAZY | RTLD_LOCAL);
        c.ok = Resolve(uc, VOS_ICU_SYMBOL(u_strFromUTF8), &c.str_from_utf8) &&
               Resolve(uc, VOS_ICU_SYMBOL(u_strToUTF8), &c.str_to_utf8) &&
               Resolve(uc, VOS_ICU_SYMBOL(u_strToUpper), &c.str_to_upper) &&
               Resolve(uc, VOS_ICU_SYMBOL(u_countChar32), &c.count_char32) &&
               Resolve(uc, VOS_ICU_SYMBOL(uloc_getDefault), &c.locale_default);
        return c;
    }();
    return icu.ok ? &icu : nullptr;
}

// libicui18n: the collator. Null when not loadable.
const IcuCollation *Collation() {
    static const IcuCollation icu = [] {
        IcuCollation c;
        void *i18n = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_LAZY | RTLD_LOCAL);
        c.ok = Resolve(i18n, VOS_ICU_SYMBOL(ucol_open), &c.open) &&
               Resolve(i18n, VOS_ICU_SYMBOL(ucol_strcoll), &c.strcoll) &&
               Resolve(i18n, VOS_ICU_SYMBOL(ucol_close), &c.close);
        return c;
    }();
    return icu.ok ? &icu : nullptr;
}

using U16Buffer = std::unique_ptr<UChar[], vlibc::FreeDeleter>;

// Failure kinds of the helpers below, so that each public function can record the code
// under its own module name.
enum class Fail { kNone, kMemory, kConvert };

int FailCode(Fail fail) { return fail == Fail::kMemory ? vlibc::kErrOutOfMemory : vlibc::kErrConvert; }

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
U16Buffer ToUtf16(const IcuCommon &icu, const char *s, int32_t *len, Fail *fail) {
    return Preflighted(
        [&icu, s](UChar *dest, int32_t capacity, UErrorCode *st) {
            int32_t n = 0;
            icu.str_from_utf8(dest, capacity, &n, s, -1, st);
            return n;
        },
        len, fail);
}

// Locale-sensitive upper-casing of UTF-16 into a newly allocated buffer.
U16Buffer ToUpper(const IcuCommon &icu, const UChar *s, int32_t len, int32_t *out_len, Fail *fail) {
    const char *locale = icu.locale_default();
    return Preflighted(
        [&icu, s, len, locale](UChar *dest, int32_t capacity, UErrorCode *st) {
            return icu.str_to_upper(dest, capacity, s, len, locale, st);
        },
        out_len, fail);
}

U16Buffer Utf8ToUpper16(const IcuCommon &icu, const char *s, int32_t *len, Fail *fail) {
    int32_t n = 0;
    U16Buffer u = ToUtf16(icu, s, &n, fail);
    return u ? ToUpper(icu, u.get(), n, len, fail) : nullptr;
}

// The collator of the system locale, opened on first successful use and kept for the
// life of the process (opening one costs far more than a comparison).
UCollator *Collator(const IcuCommon &icu, const IcuCollation &coll) {
    static UCollator *collator = nullptr;
    if (!collator) {
        UErrorCode st = U_ZERO_ERROR;
        UCollator *c = coll.open(icu.locale_default(), &st);
        if (U_FAILURE(st)) {
            coll.close(c);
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
    const IcuCommon *icu = Common();
    const IcuCollation *coll = icu ? Collation() : nullptr;
    if (!coll) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -2;
    }
    Fail fail = Fail::kNone;
    int32_t alen = 0;
    int32_t blen = 0;
    U16Buffer ua = Utf8ToUpper16(*icu, a, &alen, &fail);
    U16Buffer ub = ua ? Utf8ToUpper16(*icu, b, &blen, &fail) : nullptr;
    if (!ub) {
        VLIBC_SET_ERR(FailCode(fail));
        return -2;
    }
    UCollator *collator = Collator(*icu, *coll);
    if (!collator) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -2;
    }
    switch (coll->strcoll(collator, ua.get(), alen, ub.get(), blen)) {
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
    const IcuCommon *icu = Common();
    if (!icu) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    Fail fail = Fail::kNone;
    int32_t ulen = 0;
    U16Buffer upper = Utf8ToUpper16(*icu, src, &ulen, &fail);
    if (!upper) {
        VLIBC_SET_ERR(FailCode(fail));
        return -1;
    }
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = 0;
    icu->str_to_utf8(nullptr, 0, &n, upper.get(), ulen, &st);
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
    icu->str_to_utf8(dest, size, &n, upper.get(), ulen, &st);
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
    const IcuCommon *icu = Common();
    if (!icu) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    Fail fail = Fail::kNone;
    int32_t len = 0;
    U16Buffer u = ToUtf16(*icu, str, &len, &fail);
    if (!u) {
        VLIBC_SET_ERR(FailCode(fail));
        return -1;
    }
    return icu->count_char32(u.get(), len);
}
