// A temporary directory for one test, removed with everything in it afterwards, and the
// plain file reading and writing tests do in it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vos_test {

class ScopedTempDir {
public:
    ScopedTempDir();  // a new directory under $TMPDIR or /tmp; aborts the test program if none can be made
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string Join(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `text` to `path` (created or replaced). Returns false on any failure.
bool WriteTextFile(const std::string &path, const std::string &text, unsigned mode = 0644);

// The whole file, or an empty string when it cannot be read.
std::string ReadTextFile(const std::string &path);

// Whether `path` names anything, a dangling symbolic link included.
bool PathExists(const std::string &path);

// The inode number of `path`, or 0 when it cannot be looked up; a file rewritten by
// replacing it gets a new one.
ino_t Inode(const std::string &path);

}  // namespace vos_test
