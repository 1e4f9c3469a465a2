// The named lock table: VLIBCFileLock, VLIBCFileUnlock and the child reset.
#include "corelib/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock_resource.h"
#include "corelib/log.h"

namespace {

static constexpr const char *kModule = "file_lock";

constexpr const char *kDefaultLockDir = "/tmp/lock/";
constexpr unsigned kOperationMask = 0xF;
constexpr long kAttemptGapNs = 50L * 1000 * 1000;

struct LockEntry {
    const char *name;  // file name inside the lock directory
    unsigned bit;
    vlibc::UniqueFd fd;  // open while held
    int holds = 0;
    unsigned mode = 0;  // flock operation the lock is held with
};

// The table order is the acquisition order, so two processes asking for the same set
// cannot deadlock on each other.
std::array<LockEntry, 28> g_table = {{
    {"lock_vexainfo", kLockVexainfo, {}},
    {"lock_pw", kLockPw, {}},
    {"lock_gr", kLockGr, {}},
    {"lock_rc", kLockRc, {}},
    {"lock_host", kLockHost, {}},
    {"lock_smb", kLockSmb, {}},
    {"lock_exports", kLockExports, {}},
    {"lock_nw", kLockNw, {}},
    {"lock_apple", kLockApple, {}},
    {"lock_snmp", kLockSnmp, {}},
    {"lock_win", kLockWin, {}},
    {"lock_tapebkp", kLockTapebkp, {}},
    {"lock_connect", kLockConnect, {}},
    {"lock_usbidmap", kLockUsbidmap, {}},
    {"lock_duseruid", kLockDuseruid, {}},
    {"lock_dusergid", kLockDusergid, {}},
    {"lock_fstab", kLockFstab, {}},
    {"lock_hotswap", kLockHotswap, {}},
    {"lock_space", kLockSpace, {}},
    {"lock_ttys1", kLockTtys1, {}},
    {"lock_srvmgr", kLockSrvmgr, {}},
    {"lock_vexamount", kLockVexamount, {}},
    {"lock_lunbkptask", kLockLunbkptask, {}},
    {"lock_lunbkp_env", kLockLunbkpEnv, {}},
    {"lock_pkg", kLockPkg, {}},
    {"lock_ftp_currlog", kLockFtpCurrlog, {}},
    {"lock_sshd_refernce", kLockSshdRefernce, {}},
    {"lock_sftp_currlog", kLockSftpCurrlog, {}},
}};

std::string g_lock_dir = kDefaultLockDir;

std::string LockPath(const LockEntry &e) { return g_lock_dir + e.name; }

}  // namespace

const std::string &vlibc::LockDir() { return g_lock_dir; }

// "/tmp/lock/" must be a directory: created 0700 and then opened up to 0755, so that it
// is never visible with a wider mode than intended while being made. A symbolic link at
// its name (which another user can plant in /tmp) is removed and the directory made in
// its place: the lock files are never created in the folder such a link points to.
// Several processes may find the directory missing at once: the one whose mkdir loses
// (EEXIST) looks again and takes the directory the winner made as it is (the winner opens
// it up to 0755 itself; an existing directory is never chmod'ed, as when it was there
// from the start).
bool vlibc::EnsureLockDirWith(MakeDir make_dir) {
    // Without the trailing '/', which would make lstat follow a link.
    std::string name = g_lock_dir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // A second round only after a lost mkdir race; a third would mean that something
    // keeps replacing the name, which is not waited out.
    for (int round = 0; round < 2; ++round) {
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return true;
            if (S_ISLNK(st.st_mode)) {
                VLOG_ERR("%s is a symbolic link: replaced by a directory", name.c_str());
                if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
                    VLOG_ERR("unlink %s failed, errno=%m", name.c_str());
                    return false;
                }
            }
        }
        if (make_dir(g_lock_dir.c_str(), 0700) != 0) {
            if (errno == EEXIST && round == 0) continue;  // made meanwhile: look again
            VLOG_ERR("mkdir %s failed, errno=%m", g_lock_dir.c_str());
            return false;
        }
        if (::chmod(g_lock_dir.c_str(), 0755) != 0) {
            VLOG_ERR("chmod %s failed, errno=%m", g_lock_dir.c_str());
            return false;
        }
        return true;
    }
    return false;  // not reached: the second round returns
}

bool vlibc::EnsureLockDir() { return EnsureLockDirWith(&::mkdir); }

namespace {

using vlibc::EnsureLockDir;

// Every lock file exists as a regular file; missing ones are created empty. An existing
// file is never truncated or replaced: another process may hold a flock on it.
bool EnsureLockFiles() {
    for (const LockEntry &e : g_table) {
        const std::string path = LockPath(e);
        struct stat st;
        // lstat and O_NOFOLLOW: a link at a lock's name (planted by whoever can write the
        // folder) is refused, never followed to create or open a file elsewhere.
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) continue;
            VLOG_ERR("%s is not a regular file", path.c_str());
            return false;
        }
        vlibc::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        if (!fd) {
            VLOG_ERR("create %s failed, errno=%m", path.c_str());
            return false;
        }
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            VLOG_ERR("%s is not a regular file", path.c_str());
            return false;
        }
    }
    return true;
}

// Drops the hold of `e` that the current attempt added: the last hold also releases the
// flock and closes the handle.
void DropAttemptHold(LockEntry &e) {
    if (e.holds >= 2) {
        --e.holds;
        return;
    }
    // The handle was opened by this attempt and has no copies, so closing it releases
    // the flock.
    (void)e.fd.reset();  // a read-only handle: nothing to lose when close reports an error
    e.holds = 0;
    e.mode = 0;
}

enum class Attempt { kAcquired, kRetry, kRefused };

Attempt TryOnce(unsigned request) {
    const unsigned op = request & kOperationMask;
    std::vector<LockEntry *> touched;
    touched.reserve(g_table.size());
    auto undo = [&touched] {
        for (auto it = touched.rbegin(); it != touched.rend(); ++it) DropAttemptHold(**it);
    };
    bool all = true;
    for (LockEntry &e : g_table) {
        if ((request & e.bit) == 0) continue;
        if (e.fd) {
            // A hold this process already has. A shared hold cannot be turned into an
            // exclusive one here (converting the flock would drop it for a moment, and
            // waiting could deadlock against another shared holder), so that fails at
            // once and leaves the earlier hold as it was.
            if ((e.mode & LOCK_SH) && (op & LOCK_EX)) {
                undo();
                return Attempt::kRefused;
            }
            ++e.holds;
            touched.push_back(&e);
            continue;
        }
        vlibc::UniqueFd fd(
            ::open(LockPath(e).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) {
            all = false;
            continue;
        }
        if (::flock(fd.get(), static_cast<int>(op)) != 0) {
            undo();
            return Attempt::kRetry;
        }
        e.fd = std::move(fd);
        e.holds = 1;
        e.mode = op;
        touched.push_back(&e);
    }
    if (all) return Attempt::kAcquired;
    undo();
    return Attempt::kRetry;
}

}  // namespace

int VLIBCFileLock(unsigned request, int seconds) {
    if (!EnsureLockDir()) {
        VLIBC_SET_ERR(vlibc::kErrLockDir);
        return -1;
    }
    if (!EnsureLockFiles()) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    // Attempts at 0, 5, 10 ... seconds*100 (in units of 10 ms): seconds*20 + 1 of them.
    const long long last = static_cast<long long>(seconds) * 100;
    for (long long tick = 0; tick <= last; tick += 5) {
        if (tick > 0) vlibc::SleepNsRetry(kAttemptGapNs);
        switch (TryOnce(request)) {
            case Attempt::kAcquired:
                return 0;
            case Attempt::kRefused:
                VLIBC_SET_ERR(vlibc::kErrLockTimeout);
                return -1;
            case Attempt::kRetry:
                break;
        }
    }
    VLIBC_SET_ERR(vlibc::kErrLockTimeout);
    return -1;
}

int VLIBCFileUnlock(unsigned bits) {
    int result = 0;
    for (LockEntry &e : g_table) {
        if ((bits & e.bit) == 0 || !e.fd) continue;
        if (e.holds >= 2) {
            --e.holds;
            continue;
        }
        if (::flock(e.fd.get(), LOCK_UN) != 0) {
            VLOG_ERR("unlock %s failed, errno=%m", e.name);
            VLIBC_SET_ERR(vlibc::kErrUnlock);
            result = -1;
        }
        if (e.fd.reset() != 0) result = -1;
        e.holds = 0;
        e.mode = 0;
    }
    return result;
}

void VLIBCFileLockResetInChild() {
    vlibc::ResourceLockResetInChild();
    for (LockEntry &e : g_table) {
        // No flock(LOCK_UN) here: the handle is shared with the parent, and unlocking it
        // would release the parent's lock. Closing the child's copy releases nothing.
        (void)e.fd.reset();  // the parent still owns the lock; a close error changes nothing
        e.holds = 0;
        e.mode = 0;
    }
}

void VLIBCFileLockSetDirForTest(const char *dir) {
    if (dir == nullptr || *dir == '\0') {
        g_lock_dir = kDefaultLockDir;
        return;
    }
    g_lock_dir = dir;
    if (g_lock_dir.back() != '/') g_lock_dir.push_back('/');
}
