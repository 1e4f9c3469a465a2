// Test helpers for code that reads and rewrites files: a fixture owning a temporary
// directory, file assertions, and a way to run an operation in a child process in which
// chosen system calls fail.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace vos_test {

// Owns a fresh directory (a ScopedTempDir) for each test, removed with its contents.
class TempDirTest : public ::testing::Test {
protected:
    // dir() + "/" + name
    std::string Path(const std::string &name) const { return dir_.Join(name); }
    // Writes `content` to `name` in the directory (replacing it) and returns the path.
    std::string Write(const std::string &name, const std::string &content) const;
    const std::string &dir() const { return dir_.path(); }

private:
    ScopedTempDir dir_;
};

// Passes when `path` exists and holds exactly `expected`; the failure shows both texts, or
// says that the file is missing.
::testing::AssertionResult FileContainsExactly(const std::string &path, const std::string &expected);

// Passes when `dir` holds exactly the entries `names` (no leftover temporary files).
::testing::AssertionResult DirHoldsExactly(const std::string &dir, std::vector<std::string> names);

// A system call made to fail in a child process.
enum class Fault {
    kNone,
    kWrite,       // writes to regular files fail with EFBIG (file size limit of 16 bytes)
    kCreateTemp,  // opening with O_EXCL or O_TMPFILE (how temporary files are made) fails: EACCES
    kNoTmpfile,   // opening with O_TMPFILE fails as on a file system without it: EOPNOTSUPP
    kLink,        // link and linkat (how an unnamed file gets a name) fail: EIO
    kFsync,       // fsync and fdatasync fail: EIO
    kFchown,      // fchown fails: EPERM
    kFchmod,      // fchmod fails: EPERM
    kClose,       // close fails: EIO
    kRename,      // rename, renameat, renameat2 fail: EIO
    kRead,        // read and pread fail: EIO
};
const char *FaultName(Fault fault);

struct ChildOutcome {
    bool ran = false;  // the child ran the operation and reported back
    int result = 0;    // what the operation returned
    int code = 0;      // VLIBCErrGet() right after it
};

// Runs `op` in a forked child in which `fault` is in force (seccomp filter or resource
// limit, no privileges needed) and reports its result and the last-error code.
ChildOutcome RunWithFault(Fault fault, const std::function<int()> &op);

}  // namespace vos_test
