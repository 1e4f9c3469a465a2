// The directory of the named lock files, shared by the lock table (file_lock.cpp) and the
// resource locks (file_lock_resource.cpp). Internal to the core library.
#pragma once

#include <sys/types.h>

#include <string>

namespace vlibc {

// "/tmp/lock/", or the directory VLIBCFileLockSetDirForTest chose; always ends in '/'.
const std::string &LockDir();

// Makes sure LockDir() is a directory (created 0700, then opened up to 0755); a symbolic
// link at its name is removed first, never followed. A directory another process made
// after the check (mkdir fails with EEXIST) is taken as it is. Logs and returns false when
// it cannot.
bool EnsureLockDir();

// EnsureLockDir with `make_dir` in place of mkdir(2), so that a test can make the
// directory appear between the check and the mkdir.
using MakeDir = int (*)(const char *path, mode_t mode);
bool EnsureLockDirWith(MakeDir make_dir);

}  // namespace vlibc
