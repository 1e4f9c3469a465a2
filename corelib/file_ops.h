// Small file helpers: create, test, empty, remove and rename files.
#pragma once

// 0 when a regular file exists at `path` afterwards; an existing regular file is left
// untouched (contents and times). -1 otherwise (0x0D00 for a null path, 0x0900 when the
// path names something else or cannot be created).
int VLIBCFileTouch(const char *path);

// 1 when `path` is a regular file (symbolic links followed), else 0.
int VLIBCFileIsRegular(const char *path);

// 1 when `path` is an absolute path of at least two characters naming a directory (links
// followed), else 0. A null, short ("/") or relative path also records 0x0D00.
int VLIBCFileCheckDir(const char *path);

// Empties an existing file and syncs it to disk. A null path or a file that cannot be
// opened is left alone; a missing file is not created.
void VLIBCFileTruncate(const char *path);

// The system calls, for callers that use the library's names throughout.
int VLIBCFileRemove(const char *path);
int VLIBCFileRename(const char *from, const char *to);
int VLIBCFileUnlink(const char *path);
