// Named advisory locks shared by the appliance's programs.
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

#include <sys/types.h>

#include <string>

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

// The directory of the lock files, shared with the resource locks (file_lock_resource.h).
// Internal to the core library.
namespace vlibc {

// "/tmp/lock/", or the directory VLIBCFileLockSetDirForTest chose; always ends in '/'.
const std::string &LockDir();

// Makes sure LockDir() is a directory (created 0700, then opened up to 0755); a symbolic
// link at its name is removed first, never followed. A directory another process made
// after the check (mkdir fails with EEXIST) is taken as it is. Logs and returns false when
// it cannot.
bool EnsureLockDir();

// EnsureLockDir with `make_dir` in place of mkdir(2), so that a test can make the
// directory appear between the check and the mkdir.
using MakeDir = int (*)(const char *path, mode_t mode);
bool EnsureLockDirWith(MakeDir make_dir);

}  // namespace vlibc
