// Byte-string utilities of the core library: trimming, lower-casing, appending,
// colon decoding, replacing, splitting and formatting.
#include "corelib/string_util.h"
#include "corelib/fd.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/err.h"
#include "corelib/log.h"

namespace {

// White space for trimming: tab, line feed, carriage return, space. Not \v or \f.
bool IsTrimSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace

// "  \"abc\"  " -> "abc" (3); "\"" -> "\"" (1); "\"\"" -> "" (0); "\t\r\n " -> "" (0);
// "\vx " -> "\vx" (2).
int VLIBCStrTrimSpace(char *str, char *dest) {
    static constexpr const char *kModule = "string_trim_space";
    if (!str) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const size_t len = std::strlen(str);
    if (!dest) dest = str;
    // A destination strictly inside the text would be overwritten while it is read.
    if (dest > str && dest < str + len) {
        // Only starts strictly inside the text are refused; dest equal to str, or before it, works
        // because the copy below is a memmove.
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    size_t begin = 0;
    while (begin < len && IsTrimSpace(str[begin])) ++begin;
    // The end > begin bound stops the backward scan on all-blank text: for "\t\r\n " both indexes
    // meet at 4 and the length is 0.
    size_t end = len;
    while (end > begin && IsTrimSpace(str[end - 1])) --end;
    // The length test keeps a lone quote, which is both first and last character, from being
    // stripped twice. Blanks inside the quotes survive, since trimming is already done.
    if (end - begin > 1 && str[begin] == '"' && str[end - 1] == '"') {
        ++begin;
        --end;
    }
    const size_t n = end - begin;
    std::memmove(dest, str + begin, n);
    dest[n] = '\0';
    return static_cast<int>(n);
}

char *VLIBCStrCaseLower(const char *src, int reserved, char *dest, int size) {
    static constexpr const char *kModule = "string_case_lower";
    (void)reserved;  // always 0
    if (!src) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    const size_t len = std::strlen(src);
    // The sign is tested first because a negative size cast to size_t would pass as a huge one.
    // The size must cover the text even when working in place.
    if (size < 0 || len + 1 > static_cast<size_t>(size)) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return nullptr;
    }
    // Without a destination the source itself is lowered: the caller passes writable text.
    char *out = dest ? dest : const_cast<char *>(src);
    // Running up to and including len copies the terminator too.
    for (size_t i = 0; i <= len; ++i) {
        // tolower() is undefined for negative values other than EOF, so bytes above 0x7F go
        // through unsigned char.
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[i])));
    }
    return out;
}

// The text must lie outside *buf, because growing may move the block and free the old one.
int VLIBCStrCat(char **buf, int *size, const char *text) {
    static constexpr const char *kModule = "string_cat";
    if (!buf || !size) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Nothing is allocated here, so *buf can still be null after a successful call.
    if (!text || !*text) return 0;
    const size_t tlen = std::strlen(text);
    // Keeps tlen + 1 within int, as *size has to hold it.
    if (tlen >= INT_MAX - 1024) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (!*buf || *size < 1) {
        // A fresh block: 1024 bytes, or exactly enough for a longer text (2000 chars -> 2001).
        const size_t n = tlen > 1022 ? tlen + 1 : 1024;
        auto *block = static_cast<char *>(std::realloc(*buf, n));
        if (!block) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        // Zeroing makes the block an empty string, so the length scan below finds 0 and the text
        // lands at the start. With *size below 1, old contents of *buf are discarded as well.
        std::memset(block, 0, n);
        *buf = block;
        *size = static_cast<int>(n);
    }
    const size_t cur = strnlen(*buf, static_cast<size_t>(*size));
    if (cur == static_cast<size_t>(*size)) {  // not terminated within its size: not a text buffer
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // With 1024 bytes and 1000 used, 23 characters still fit (24 bytes with the NUL); 30
    // characters need 31 bytes and grow the block to 2048.
    if (tlen + 1 > static_cast<size_t>(*size) - cur) {
        // Computed in 64 bits so that the sum cannot overflow before it is compared with INT_MAX.
        const int64_t grown =
            static_cast<int64_t>(*size) + (tlen + 1 > 1024 ? static_cast<int64_t>(tlen) + 1 : 1024);
        if (grown > INT_MAX) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        // The result goes into a separate pointer: if realloc fails, *buf and *size still describe
        // the old, intact block.
        auto *block = static_cast<char *>(std::realloc(*buf, static_cast<size_t>(grown)));
        if (!block) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return -1;
        }
        *buf = block;
        *size = static_cast<int>(grown);
    }
    std::memcpy(*buf + cur, text, tlen + 1);
    return 0;
}

// "a;,b;;c" -> "a:b;c" (5); "a;xb" -> "a" (1): an unknown escape ends the text.
int VLIBCStrDecodeColon(const char *src, char *dest, int size) {
    static constexpr const char *kModule = "string_decode_colon";
    if (!src || !dest || src == dest) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const size_t len = std::strlen(src);
    // Decoding never lengthens the text, so room for the source is enough and the loop needs no
    // bounds check.
    if (size < 0 || len + 1 > static_cast<size_t>(size)) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        if (src[i] != ';') {
            dest[out++] = src[i];
            continue;
        }
        // Reading one past i is within the string: after a final ';' it sees the terminator, which
        // matches neither escape and ends the output.
        if (src[i + 1] == ',') {
            dest[out++] = ':';
        } else if (src[i + 1] == ';') {
            dest[out++] = ';';
        } else {
            break;
        }
        // Steps over the second character of the escape; the loop itself steps over the ';'.
        ++i;
    }
    dest[out] = '\0';
    return static_cast<int>(out);
}

// ("foo", "o", "X") -> "fXo", 1: the first occurrence only.
int VLIBCStrReplace(char *str, const char *pattern, const char *replacement, char *dest, int size) {
    static constexpr const char *kModule = "string_replace";
    if (!str || !pattern || !replacement) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const size_t slen = std::strlen(str);
    const size_t plen = std::strlen(pattern);
    const size_t rlen = std::strlen(replacement);
    // Checked before the search, so a too-small buffer fails even without an occurrence.
    const int64_t needed =
        static_cast<int64_t>(slen) - static_cast<int64_t>(plen) + static_cast<int64_t>(rlen) + 1;
    // For ("foo", "o", "X") this is 3 - 1 + 1 + 1 = 4 bytes.
    if (needed > size) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    char *hit = std::strstr(str, pattern);
    // dest is left unwritten here, so a caller must check for 0 before reading it.
    if (!hit) return 0;
    const size_t head = static_cast<size_t>(hit - str);
    const size_t tail = slen - head - plen;  // bytes after the occurrence, without the NUL
    if (!dest || dest == str) {
        // The tail moves before the replacement is written, or a longer replacement would
        // overwrite it. Replacing "b" by "XY" in "abc" first moves "c" and its NUL from offset 2
        // to 3.
        std::memmove(hit + rlen, hit + plen, tail + 1);
        std::memcpy(hit, replacement, rlen);
    } else {
        std::memmove(dest, str, head);
        std::memcpy(dest + head, replacement, rlen);
        std::memmove(dest + head + rlen, hit + plen, tail);
        dest[head + rlen + tail] = '\0';
    }
    return 1;
}

int VLIBCStrRemove(char *str, const char *pattern, char *dest, int size) {
    return VLIBCStrReplace(str, pattern, "", dest, size);
}

namespace {

// Splits a copy of str at every delimiter character and appends the pieces; with
// skip_empty, empty pieces are dropped. Returns the number appended, or -1.
int SplitInto(const char *kModule, const char *str, const char *delims, VLIBSzList **list, bool skip_empty) {
    if (!str || !delims || !list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // strsep writes NULs into the text it cuts, so it works on a copy that is released on every
    // return path.
    std::unique_ptr<char, vlibc::FreeDeleter> copy(strdup(str));
    if (!copy) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    int pieces = 0;
    char *cursor = copy.get();
    // strsep sets the cursor to null after the last piece. An empty str therefore still yields one
    // empty piece: VLIBCStrSep counts 1, VLIBCStrTok 0.
    while (cursor) {
        const char *piece = strsep(&cursor, delims);
        if (skip_empty && *piece == '\0') continue;
        // Pieces pushed before a failure are not taken back.
        if (VLIBCSzListPush(list, piece) < 0) return -1;
        ++pieces;
    }
    return pieces;
}

}  // namespace

// "a,,b" with "," -> "a", "", "b" (3).
int VLIBCStrSep(const char *str, const char *delims, VLIBSzList **list) {
    return SplitInto("string_sep", str, delims, list, false);
}

// "a,,b" with "," -> "a", "b" (2).
int VLIBCStrTok(const char *str, const char *delims, VLIBSzList **list) {
    return SplitInto("string_tok", str, delims, list, true);
}

char *VLIBCStrTokNext(char **cursor, const char *delims) {
    if (!cursor || !delims) return nullptr;
    // Empty pieces are skipped: on ",a,,b" with "," successive calls return "a", "b" and then
    // null. The pieces point into the caller's text, which must outlive them.
    while (*cursor) {
        char *piece = strsep(cursor, delims);
        if (*piece != '\0') return piece;
    }
    return nullptr;
}

// " k = v " -> "k", "v"; "k=" -> "k", ""; "k" and "=v" fail.
int VLIBCStrSepPair(const char *text, VLIBSzList **list) {
    static constexpr const char *kModule = "string_sep_pair";
    if (!text || !list) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::unique_ptr<char, vlibc::FreeDeleter> copy(strdup(text));
    if (!copy) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    char *key = copy.get();
    // Only the first '=' separates, so "k=a=b" gives "k" and "a=b".
    char *eq = std::strchr(key, '=');
    if (!eq) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    *eq = '\0';
    char *value = eq + 1;
    // Trimming also removes enclosing quotes, so a key of just "" counts as empty and fails, while
    // an empty value is accepted.
    if (VLIBCStrTrimSpace(key, nullptr) <= 0 || VLIBCStrTrimSpace(value, nullptr) < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // If the second push fails, the key stays in the list without its value.
    if (VLIBCSzListPush(list, key) < 0 || VLIBCSzListPush(list, value) < 0) return -1;
    return 0;
}

char *VLIBCStrFormat(const char *format, ...) {
    static constexpr const char *kModule = "string_get_set";
    if (!format) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", "((void *)0) != format", 0);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    size_t size = 256;
    auto *buf = static_cast<char *>(std::malloc(size));
    if (!buf) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, taken beforehand.
    va_copy(again, args);
    int n = std::vsnprintf(buf, size, format, args);
    va_end(args);
    // vsnprintf returns the full length without the NUL: 255 characters fit the first block, while
    // 300 call for 301 bytes and another pass.
    if (n >= 0 && static_cast<size_t>(n) >= size) {
        size = static_cast<size_t>(n) + 1;
        auto *bigger = static_cast<char *>(std::realloc(buf, size));
        if (!bigger) {
            va_end(again);
            // A failed realloc leaves the old block allocated, so it is freed here.
            std::free(buf);
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            return nullptr;
        }
        buf = bigger;
        n = std::vsnprintf(buf, size, format, again);
    }
    va_end(again);
    // Catches a formatting failure from either pass.
    if (n < 0) {
        std::free(buf);
        VLIBC_SET_ERR(vlibc::kErrFormatString);
        return nullptr;
    }
    return buf;
}

// "ab" -> "\a\b". When 2 * length + 1 exceeds the size the output is cut (still
// terminated) and the result is -1.
int VLIBCStrBackslashEscape(const char *src, char *dest, int size) {
    if (!src || !dest || size <= 0) return -1;
    // One byte is held back for the terminator.
    const size_t limit = static_cast<size_t>(size) - 1;
    size_t out = 0;
    for (const char *p = src; *p && out < limit; ++p) {
        dest[out++] = '\\';
        // A cut can fall between a backslash and its character: "ab" with size 4 gives "\a\" and
        // -1, while size 5 holds it all and returns 0.
        if (out < limit) dest[out++] = *p;
    }
    dest[out] = '\0';
    return 2 * std::strlen(src) + 1 > static_cast<size_t>(size) ? -1 : 0;
}

// Releases with free(), so it suits blocks from malloc or realloc, such as the result of
// VLIBCStrFormat or a buffer built by VLIBCStrCat.
void VLIBCStrFree(void *ptr) {
    if (ptr) std::free(ptr);
}
