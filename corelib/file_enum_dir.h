// Listing a directory.
#pragma once

#include "corelib/sz_list.h"

// Lists the names in `dir` (not "." or "..") onto *list, which may be replaced as it
// grows. flags 0x40 lists directories, 0x80 regular files (neither: both); with a
// `pattern`, only names that VLIBCFileLineMatch accepts with the same flags. Returns the
// list's count, or -1 (0x0D00 bad argument, 0x0900 directory cannot be opened).
int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **list, int flags);
