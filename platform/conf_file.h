// Small configuration files: reading and replacing the whole text, and editing one line.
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

// Edits one line of a line-based configuration file. With `line`: replaces the first line
// matching `text` (VLIBCFileLineMatch, flags 0) by `line`, or appends `line` when none
// matches. Without: removes the first matching line (none is success). No lock is taken:
// the caller serializes as the file requires (the crontab's editor VEXACrontabLineEdit
// holds the crontab lock around it). Failure lines name the file as
// `label`: "conf_line_edit (N) Failed to set line in <label> (0x%x)". Returns 0 or -1
// (0x0D00 for an absent path, label or text).
//   VEXAConfLineEdit("/etc/ntp.conf", "ntp.conf", "server ", "server 10.0.0.1 prefer")
int VEXAConfLineEdit(const char *path, const char *label, const char *text, const char *line);
