// Named advisory locks shared by the appliance's programs, and small file helpers.
//
// Each protected resource has one lock file under "/tmp/lock/" (created on first use and
// never renamed or removed, so every process always locks the same inode). A request is
// the OR of lock bits and, in its low four bits, a flock(2) operation: 5 shared
// non-blocking, 6 exclusive non-blocking. Example: 0x806 = the settings-file lock,
// exclusive; 0x15 = the password-file lock, shared.
//
// Inside one process the locks are re-entrant: each entry of the process-wide table counts
// its holds, and only the last VLIBCFileUnlock releases the flock. The table is not
// protected against concurrent threads; the system is single-threaded.
#pragma once

#include <cstdio>

#include "corelib/sz_list.h"

// flock operation bits of a request (the values of LOCK_SH, LOCK_EX, LOCK_NB).
inline constexpr unsigned kFileLockShared = 0x5;
inline constexpr unsigned kFileLockExclusive = 0x6;

// Lock bits (one per lock file).
inline constexpr unsigned kLockVexainfo = 0x800;
inline constexpr unsigned kLockPw = 0x10;
inline constexpr unsigned kLockGr = 0x20;
inline constexpr unsigned kLockRc = 0x80;
inline constexpr unsigned kLockHost = 0x100;
inline constexpr unsigned kLockSmb = 0x40;
inline constexpr unsigned kLockExports = 0x200;
inline constexpr unsigned kLockNw = 0x400;
inline constexpr unsigned kLockApple = 0x1000;
inline constexpr unsigned kLockSnmp = 0x2000;
inline constexpr unsigned kLockWin = 0x4000;
inline constexpr unsigned kLockTapebkp = 0x8000;
inline constexpr unsigned kLockConnect = 0x10000;
inline constexpr unsigned kLockUsbidmap = 0x20000;
inline constexpr unsigned kLockDuseruid = 0x40000;
inline constexpr unsigned kLockDusergid = 0x80000;
inline constexpr unsigned kLockFstab = 0x100000;
inline constexpr unsigned kLockHotswap = 0x200000;
inline constexpr unsigned kLockSpace = 0x400000;
inline constexpr unsigned kLockTtys1 = 0x800000;
inline constexpr unsigned kLockSrvmgr = 0x1000000;
inline constexpr unsigned kLockVexamount = 0x2000000;
inline constexpr unsigned kLockLunbkptask = 0x4000000;
inline constexpr unsigned kLockLunbkpEnv = 0x8000000;
inline constexpr unsigned kLockPkg = 0x10000000;
inline constexpr unsigned kLockFtpCurrlog = 0x20000000;
inline constexpr unsigned kLockSshdRefernce = 0x40000000;
inline constexpr unsigned kLockSftpCurrlog = 0x80000000;

// Takes every lock named in `request` with its flock operation, retrying every 50 ms for
// up to `seconds` (seconds * 20 + 1 attempts; 0 means exactly one attempt). Locks are
// taken in table order. Returns 0 when all are held, else -1 with code 0x0C00 (lock
// directory), 0x0900 (a lock file) or 0x0400 (not obtained in time, or a lock this process
// holds shared was asked for exclusively: that fails at once and the shared hold stays).
// A failed call never leaves any lock of the request held by that call.
[[nodiscard]] int VLIBCFileLock(unsigned request, int seconds);

// Drops one hold of every lock named in `bits`; the flock is released with the last hold.
// Returns 0, or -1 when a release (0x0500) or a close failed.
int VLIBCFileUnlock(unsigned bits);

// For a freshly forked child only: closes the child's copies of the lock table's handles
// and zeroes every hold count, without releasing anything (the parent's locks stay held,
// since the kernel keeps a flock while any copy of its handle is open). The holds of the
// resource locks (file_lock_resource.h) are forgotten the same way.
void VLIBCFileLockResetInChild();

// Test hook: the directory that holds the lock files, with or without a trailing '/'.
// A null or empty path restores the production default "/tmp/lock/". Call it only while
// this process holds no lock.
void VLIBCFileLockSetDirForTest(const char *dir);

// 0 when a regular file exists at `path` afterwards; an existing regular file is left
// untouched (contents and times). -1 otherwise (0x0D00 for a null path, 0x0900 when the
// path names something else or cannot be created).
int VLIBCFileTouch(const char *path);

// Creates a new file from `tmpl` (ending in "XXXXXX", replaced in place) exclusively, mode
// 0600, and returns it open for writing; null with 0x0D00 (null template) or 0x0900.
[[nodiscard]] FILE *VLIBCFileTempfileOpen(char *tmpl);

// 1 when `path` is a regular file (symbolic links followed), else 0.
int VLIBCFileIsRegular(const char *path);

// 1 when `path` is an absolute path of at least two characters naming a directory (links
// followed), else 0. A null, short ("/") or relative path also records 0x0D00.
int VLIBCFileCheckDir(const char *path);

// Lists the names in `dir` (not "." or "..") onto *list, which may be replaced as it
// grows. flags 0x40 lists directories, 0x80 regular files (neither: both); with a
// `pattern`, only names that VLIBCFileLineMatch accepts with the same flags. Returns the
// list's count, or -1 (0x0D00 bad argument, 0x0900 directory cannot be opened).
int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **list, int flags);

// Empties an existing file and syncs it to disk. A null path or a file that cannot be
// opened is left alone; a missing file is not created.
void VLIBCFileTruncate(const char *path);

// The system calls, for callers that use the library's names throughout.
int VLIBCFileRemove(const char *path);
int VLIBCFileRename(const char *from, const char *to);
int VLIBCFileUnlink(const char *path);
