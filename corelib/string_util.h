// String utilities of the core library. Destination buffers come with their size in
// bytes including the terminating NUL; where a destination may be omitted (null) the
// operation works in place. Failures record a code in the last-error record (err.h).
#pragma once

#include "corelib/sz_list.h"

// Strips tab, LF, CR and space from both ends, then one pair of enclosing double quotes:
//   "  \"abc\"  " -> "abc" (3), "\"\"" -> "" (0), "\"" -> "\"" (1), "\vx" -> "\vx" (2).
// dest null or str: in place. A dest strictly inside str fails (0x0D00). Returns the length.
int VLIBCStrTrimSpace(char *str, char *dest);
// tolower() on every byte into dest (or in place when dest is null; src is then written).
// Returns dest/src, or null: 0x0D00 null src, 0x0100 strlen(src) + 1 > size.
char *VLIBCStrCaseLower(const char *src, int reserved, char *dest, int size);
// Appends text to the heap buffer *buf of *size bytes, allocating (1024 bytes, or just
// enough for a longer text) or growing it (by 1024, or by the text) as needed. 0 or -1.
int VLIBCStrCat(char **buf, int *size, const char *text);
// ";," -> ':' and ";;" -> ';'; any other ';' ends the output: "a;,b;;c" -> "a:b;c" (5),
// "a;xb" -> "a" (1). dest must differ from src and hold strlen(src) + 1 bytes (0x0100).
int VLIBCStrDecodeColon(const char *src, char *dest, int size);
// Replaces the first occurrence: ("foo", "o", "X") -> "fXo", 1; 0 when absent. The size
// (of dest, or of str when dest is null) must hold the result, else 0x0100 even when the
// pattern is absent.
int VLIBCStrReplace(char *str, const char *pattern, const char *replacement, char *dest, int size);
int VLIBCStrRemove(char *str, const char *pattern, char *dest, int size);
// Split at every delimiter character and append the pieces to *list (which may move).
// Sep keeps empty pieces ("a,,b" -> a, "", b: 3), Tok drops them (a, b: 2).
int VLIBCStrSep(const char *str, const char *delims, VLIBSzList **list);
int VLIBCStrTok(const char *str, const char *delims, VLIBSzList **list);
// Next non-empty piece at *cursor (the text is cut with NULs), null at the end.
char *VLIBCStrTokNext(char **cursor, const char *delims);
// " k = v " -> appends "k" and "v". No '=' or an empty key: -1 (0x0D00).
int VLIBCStrSepPair(const char *text, VLIBSzList **list);
// printf into a new heap string (free with VLIBCStrFree), or null.
char *VLIBCStrFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "ab" -> "\a\b". -1 when 2 * strlen(src) + 1 > size (the output is then cut, terminated).
int VLIBCStrBackslashEscape(const char *src, char *dest, int size);
void VLIBCStrFree(void *ptr);
