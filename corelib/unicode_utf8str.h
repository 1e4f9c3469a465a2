// Unicode helpers: UTF-8 in and out, ICU inside (loaded on first use), the system's
// default locale. Failures record a code in the last-error record (err.h).
#pragma once

#include <optional>
#include <string>

// Case-insensitive order -1/0/1 ("abc" vs "ABC" -> 0); -2 on failure (0x0D00 null,
// 0x8000 not UTF-8, 0x0200, 0x0900 no collator).
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
// Upper-cases src ("straße" -> "STRASSE") and returns the UTF-8 length of the result.
// The text is written only when that length is below size, else dest becomes "". Size 0
// (dest may then be null) only measures. -1 on failure.
int VLIBCUnicodeUTF8StrUpper(const char *src, char *dest, int size);

namespace vlibc {
// `text` upper-cased as VLIBCUnicodeUTF8StrUpper does it, of whatever length; nullopt when
// that fails (it recorded why).
std::optional<std::string> Utf8Upper(const char *text);
}  // namespace vlibc

// Number of code points ("ä€" -> 2), -1 on failure (0x8000 for ill-formed UTF-8).
int VLIBCUnicodeUTF8StrCountChar(const char *str);
