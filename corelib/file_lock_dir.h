// The directory of the named lock files, shared by the lock table (file_lock.cpp) and the
// resource locks (file_lock_resource.cpp). Internal to the core library.
#pragma once

#include <string>

namespace vlibc {

// "/tmp/lock/", or the directory VLIBCFileLockSetDirForTest chose; always ends in '/'.
const std::string &LockDir();

// Makes sure LockDir() is a directory (created 0700, then opened up to 0755); a symbolic
// link at its name is removed first, never followed. Logs and returns false when it cannot.
bool EnsureLockDir();

}  // namespace vlibc
