// Takes the boot-partition semaphore and mounts a boot partition at /tmp/bootmnt.
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "updater/boot_lock.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "boot_unlock";

// Makes /tmp/bootmnt a directory of this process's user. The name is fixed and /tmp is
// open to every user: a symbolic link planted there would have the partition mounted
// where it points (mount follows links: "/tmp/bootmnt -> /etc" hides /etc under the boot
// partition), and a folder another user made could be swapped for such a link before the
// mount. Whatever else is at the name is removed (a link itself, not what it points to;
// a foreign folder only when it is empty) and the folder made afresh. In the sticky /tmp
// nobody else can then rename or remove ours. False when that cannot be done.
bool MakeMountPoint() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::mkdir(boot_lock::kMountPoint, 0777) != 0 && errno != EEXIST) return false;
        struct stat st;
        if (::lstat(boot_lock::kMountPoint, &st) != 0) return false;
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return true;
        syslog(LOG_ERR, "%s(%d): %s is not a folder of this user; made afresh", kModule, __LINE__,
               boot_lock::kMountPoint);
        const int removed =
            S_ISDIR(st.st_mode) ? ::rmdir(boot_lock::kMountPoint) : ::unlink(boot_lock::kMountPoint);
        if (removed != 0) return false;
    }
    return false;
}

}  // namespace

int VEXABootUnlock(const char *device) {
    char dev[4096];
    std::snprintf(dev, sizeof dev, "%s", device ? device : boot_lock::kDefaultDevice);
    boot_lock::Held &held = boot_lock::HeldByThisProcess();
    held = {};  // a child forked while its parent held the partition holds nothing

    // Without the semaphore the mount is still tried (the partition is needed), but
    // nothing is raised that the lock would then lower.
    if (!VEXABootSemWait()) {
        syslog(LOG_ERR, "Wait fail");
    } else {
        held.semaphore = true;
        // A count that cannot be raised does not give the semaphore back: the partition
        // is about to be mounted, and the semaphore is what keeps others off it.
        if (VEXABootPartitionsExist()) {
            switch (boot_lock::WriteInstallFlag('1')) {
                case boot_lock::FlagWrite::kDone:
                    held.installCount = true;
                    break;
                case boot_lock::FlagWrite::kOpenFailed:
                    syslog(LOG_ERR, "%s(%d): failed to open %s", kModule, __LINE__, boot_lock::kInstallFlag);
                    break;
                case boot_lock::FlagWrite::kWriteFailed:
                    syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", kModule, __LINE__,
                           boot_lock::kInstallFlag);
                    break;
            }
        }
    }

    if (!MakeMountPoint()) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", kModule, __LINE__);
        boot_lock::LockTail();
        return -1;
    }
    if (::mount(dev, boot_lock::kMountPoint, "ext2", MS_SILENT, nullptr) == 0) return 0;
    // Busy means something is mounted there already: no other file system type helps.
    if (errno != EBUSY && ::mount(dev, boot_lock::kMountPoint, "vfat", MS_SILENT, nullptr) == 0) return 0;
    const int err = errno;
    if (err != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kModule, __LINE__, dev,
               boot_lock::kMountPoint, err);
    }
    boot_lock::LockTail();
    return -1;
}
