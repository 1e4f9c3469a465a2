// What the kill tests check after a kill: the files a writer was changing and the names
// left beside them. Shared by config-kill (kills at random moments) and syscall-kill (a
// kill at every system call).
#pragma once

#include <string>
#include <vector>

namespace killtest {

// The whole contents of `path`; `*exists` tells whether it could be opened.
std::string ReadFile(const std::string &path, bool *exists);

// Makes `path` hold exactly `content` (created or truncated). False on any failure.
bool WriteFile(const std::string &path, const std::string &content);

// Names in directory `dir` other than those in `keep` (and "." and ".."), sorted.
std::vector<std::string> Strays(const std::string &dir, const std::vector<std::string> &keep);

// One state of a file a writer changes: its contents, or absent.
struct FileVersion {
    bool exists = false;
    std::string text;
    bool operator==(const FileVersion &) const = default;
};
FileVersion ReadVersion(const std::string &path);

// What a kill left of one file, judged against the version before the write and the
// version a complete write gives.
enum class Left {
    kOld,      // exactly the version before the write (also: still absent)
    kNew,      // exactly the version after a complete write
    kPartial,  // anything else: a torn, empty or missing file
};
Left Judge(const FileVersion &now, const FileVersion &old_version, const FileVersion &new_version);
const char *LeftName(Left left);

}  // namespace killtest
