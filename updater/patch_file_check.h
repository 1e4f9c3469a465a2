// Whether a file of the unpacked patch is the patch's own.
#pragma once

// What a patch item must be. kCopiedFile: a file that is copied by its content ("cp -f",
// which follows a link): a regular file, or a symbolic link that leads to a regular file
// inside the folder that holds the item (the patch).
enum class PatchItemKind { kFile, kFolder, kCopiedFile };

// 0 when `path` (a patch file, relative to the current directory or absolute) is a
// regular file (kFolder: a folder) and not a symbolic link; -1 otherwise, with the reason
// logged ("%s:%d %s is a symbolic link: refused", "%s:%d %s is not a regular file: refused",
// "%s:%d %s is not a folder: refused"). A path that does not exist is -1 as well, without a
// log line: whether an item may be missing is the caller's business.
//
// The update copies and moves the patch's files with the shell tools, and none of them
// would keep a link inside the patch: "cp -f" copies the file a link points to (a
// "zImage -> /etc/shadow" would put that file on the boot partition), "cp -af" copies the
// link itself (a boot loader that is a link cannot be booted), "mv" moves the link (a
// "packages -> /etc" on the volume would be taken for the packages at the next boot).
// A patch is unpacked from one archive and never needs a link, so every link is refused,
// but for the files copied by content (kCopiedFile), where a link to another file of the
// patch installs that file just as the file itself would.
//   "zImage" (a plain file)        -> 0
//   "zImage" -> "/etc/shadow"       -> -1, "zImage is a symbolic link: refused"
//   "packages" (folder), kFolder    -> 0
//   "rd.gz" (a folder)              -> -1, "rd.gz is not a regular file: refused"
//   "zImage" -> "images/zImage", kCopiedFile -> 0
//   "zImage" -> "/etc/shadow", kCopiedFile   -> -1, "zImage is a symbolic link: refused"
//   "zImage" -> "images", kCopiedFile        -> -1, "zImage is not a regular file: refused"
[[nodiscard]] int UPDTPatchFileCheck(const char *path, PatchItemKind kind = PatchItemKind::kFile);
