// String utilities of the core library. Destination buffers come with their size in
// bytes including the terminating NUL; where a destination may be omitted (null) the
// operation works in place.
#pragma once

#include "corelib/sz_list.h"

int VLIBCStrTrimSpace(char *str, char *dest);
char *VLIBCStrCaseLower(const char *src, int reserved, char *dest, int size);
int VLIBCStrCat(char **buf, int *size, const char *text);
int VLIBCStrDecodeColon(const char *src, char *dest, int size);
int VLIBCStrReplace(char *str, const char *pattern, const char *replacement, char *dest, int size);
int VLIBCStrRemove(char *str, const char *pattern, char *dest, int size);
int VLIBCStrSep(const char *str, const char *delims, VLIBSzList **list);
int VLIBCStrTok(const char *str, const char *delims, VLIBSzList **list);
char *VLIBCStrTokNext(char **cursor, const char *delims);
int VLIBCStrSepPair(const char *text, VLIBSzList **list);
char *VLIBCStrFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
int VLIBCStrBackslashEscape(const char *src, char *dest, int size);
void VLIBCStrFree(void *ptr);

// Unicode helpers (UTF-8 in and out, ICU inside).
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);
int VLIBCUnicodeUTF8StrUpper(const char *src, char *dest, int size);
int VLIBCUnicodeUTF8StrCountChar(const char *str);
