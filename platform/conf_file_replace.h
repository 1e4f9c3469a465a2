// Replacing the whole text of a small configuration file (platform-internal).
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// Reads the whole regular file at `path` into `*text`. False when it cannot be opened or
// read (errno tells why; ENOENT for a missing file).
[[nodiscard]] bool ReadWholeFile(const char *path, std::string *text);

// Makes `path` hold exactly `text` through the core library's file rewrite (a complete,
// synced temporary copy renamed over it, keeping the owner, group and permission bits; a
// new file gets the creation mode). A file that already holds exactly `text` is left
// alone: not rewritten, not synced, its times unchanged. Returns 0, or the error code of
// the step that failed (kErrStat, kErrOpen, kErrWrite, kErrRename); the file is then as it was.
[[nodiscard]] int ReplaceFileText(const char *path, std::string_view text);

}  // namespace vexa
