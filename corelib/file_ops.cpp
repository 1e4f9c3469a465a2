// Thin wrappers over the system calls, under the library's names.
#include <unistd.h>

#include <cstdio>

#include "corelib/file_lock.h"

int VLIBCFileRemove(const char *path) { return std::remove(path); }
int VLIBCFileRename(const char *from, const char *to) { return std::rename(from, to); }
int VLIBCFileUnlink(const char *path) { return ::unlink(path); }
