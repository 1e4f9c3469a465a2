// Unmounts the boot partition and gives the boot-partition semaphore back.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <syslog.h>
#include <unistd.h>

#include "corelib/fd.h"
#include "updater/boot_lock.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "boot_lock";

}  // namespace

namespace boot_lock {

Held &HeldByThisProcess() {
    static Held held;
    return held;
}

FlagWrite WriteInstallFlag(char value) {
    vlibc::UniqueFd fd(::open(kInstallFlag, O_RDWR | O_CLOEXEC));
    if (!fd) return FlagWrite::kOpenFailed;
    ssize_t n;
    do n = ::write(fd.get(), &value, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? FlagWrite::kDone : FlagWrite::kWriteFailed;
}

void LockTail() {
    Held &held = HeldByThisProcess();
    if (held.installCount && VEXABootPartitionsExist()) {
        // A count that cannot be lowered stays raised; nothing here can do better, and
        // writing again at the next lock would lower someone else's.
        switch (WriteInstallFlag('0')) {
            case FlagWrite::kDone:
                break;
            case FlagWrite::kOpenFailed:
                syslog(LOG_ERR, "%s(%d): failed to open %s", kModule, __LINE__, kInstallFlag);
                break;
            case FlagWrite::kWriteFailed:
                syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", kModule, __LINE__, kInstallFlag);
                break;
        }
    }
    held.installCount = false;
    if (held.semaphore && !VEXABootSemSignal()) syslog(LOG_ERR, "Signal fail");
    held.semaphore = false;
}

}  // namespace boot_lock

int VEXABootLock(const char *device) {
    (void)device;  // the one mount point says what is mounted
    // Not checked: nothing mounted there (or a busy unmount) must not keep the lock from
    // giving the partition's semaphore back. UMOUNT_NOFOLLOW: a link planted at the name
    // (a lock can follow an unlock that failed before it made the folder its own) must
    // not unmount the file system it points to.
    (void)::umount2(boot_lock::kMountPoint, UMOUNT_NOFOLLOW);
    boot_lock::LockTail();
    return 0;
}
