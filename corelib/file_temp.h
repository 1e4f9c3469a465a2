// New files for temporary use: at a unique name (VLIBCFileTempfileOpen), or at a fixed name
// in a directory that other users can write to, such as "/tmp" (VLIBCFileScratchCreate).
#pragma once

#include <cstdio>

// Creates a new file from `tmpl` (ending in "XXXXXX", replaced in place) exclusively, mode
// 0600, and returns it open for writing; null with 0x0D00 (null template) or 0x0900.
[[nodiscard]] FILE *VLIBCFileTempfileOpen(char *tmpl);

// Makes `path` a new, empty regular file of this process, mode 0600: whatever is at the
// name first (a file an earlier run left, or a symbolic link, FIFO or file that another
// user planted there) is removed, and the file is then created exclusively without
// following a link (O_CREAT | O_EXCL | O_NOFOLLOW). A name that is planted again between
// the removal and the creation is removed once more; a second loss of that race fails.
// Returns 0, or -1 with 0x0D00 (null or empty path) or 0x0900 (what is there cannot be
// removed, e.g. a directory, or the file cannot be created).
//
// What this guarantees afterwards: in a directory with the sticky bit ("/tmp" is mode
// 1777), nobody but the owner of the directory or of the file can rename or remove the
// new file, so a shell redirection that writes to `path` later ("... > /tmp/cksum.tmp",
// "... >> /tmp/checksum.vexa.tmp") opens this file and no other. Without the sticky bit
// in a directory that others can write to, nothing can guarantee that.
//   VLIBCFileScratchCreate("/tmp/cksum.tmp") -> 0, /tmp/cksum.tmp empty, owned by us, 0600
//   with /tmp/cksum.tmp -> /etc/shadow planted -> 0; the link is gone, /etc/shadow untouched
[[nodiscard]] int VLIBCFileScratchCreate(const char *path);
