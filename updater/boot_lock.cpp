// Exclusive, mounted access to one boot partition at a time: the semaphore that serialises
// it between processes, the unlock that takes it and mounts the partition at /tmp/bootmnt,
// the lock that gives it back, and the take-over of a partition a run that ended left
// mounted.
#include "updater/boot_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "corelib/fd.h"
#include "updater/fs_info.h"

namespace {

// The module names of the log lines, one per function as they have always been logged.
constexpr const char *kLockModule = "boot_lock";             // VEXABootLock and its tail
constexpr const char *kUnlockModule = "boot_unlock";         // VEXABootUnlock
constexpr const char *kLeftMountModule = "boot_left_mount";  // VEXABootLeftMountRelease

constexpr key_t kSemKey = 0x72669799;
constexpr const char *kBootDevicePrefix = "/dev/vexaboot";

// semctl's fourth argument, which the C library leaves for the caller to declare.
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

int SemOp(short delta) {
    int id = -1;
    if (!VEXABootSemGet(&id)) {
        syslog(LOG_ERR, "VEXABootSemGet fail\n");
        return 0;
    }
    struct sembuf op = {0, delta, SEM_UNDO};
    int rc;
    // A wait may sleep for as long as another process holds the partition; a signal
    // handler running meanwhile is no reason to give up the wait.
    do rc = ::semop(id, &op, 1);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        return 0;
    }
    return 1;
}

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
        syslog(LOG_ERR, "%s(%d): %s is not a folder of this user; made afresh", kUnlockModule, __LINE__,
               boot_lock::kMountPoint);
        const int removed =
            S_ISDIR(st.st_mode) ? ::rmdir(boot_lock::kMountPoint) : ::unlink(boot_lock::kMountPoint);
        if (removed != 0) return false;
    }
    return false;
}

// True, with its device, when the visible mount at /tmp/bootmnt is a boot partition; false
// when nothing is mounted there, something else is, or the table cannot be read.
bool BootDeviceMountedThere(char *device, size_t size) {
    FsInfoRecord *found = nullptr;
    if (fs_info_get(boot_lock::kMountPoint, &found) < 0 || found == nullptr) return false;
    const std::unique_ptr<FsInfoRecord, vlibc::FreeDeleter> record(found);
    const bool boot = std::strncmp(record->device, kBootDevicePrefix, std::strlen(kBootDevicePrefix)) == 0;
    if (boot) std::snprintf(device, size, "%s", record->device);
    return boot;
}

}  // namespace

// The x86 appliances this program is built for always boot from the two boot partitions
// /dev/vexaboot1 and /dev/vexaboot2: a property of the build, not a probe.
bool VEXABootPartitionsExist() { return true; }

int VEXABootSemGet(int *id) {
    if (!id) return 0;
    const int created = ::semget(kSemKey, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (created >= 0) {
        SemArg one;
        one.val = 1;
        if (::semctl(created, 0, SETVAL, one) != 0) return 0;
        *id = created;
        return 1;
    }
    if (errno != EEXIST) return 0;
    // Another process made the set: use it as it stands, whatever its value. An id of -1
    // (the set vanished meanwhile) makes the following semop fail and report it.
    *id = ::semget(kSemKey, 1, 0666);
    return 1;
}

int VEXABootSemWait() { return SemOp(-1); }

int VEXABootSemSignal() { return SemOp(+1); }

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
                syslog(LOG_ERR, "%s(%d): failed to open %s", kLockModule, __LINE__, kInstallFlag);
                break;
            case FlagWrite::kWriteFailed:
                syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", kLockModule, __LINE__, kInstallFlag);
                break;
        }
    }
    held.installCount = false;
    if (held.semaphore && !VEXABootSemSignal()) syslog(LOG_ERR, "Signal fail");
    held.semaphore = false;
}

}  // namespace boot_lock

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
                    syslog(LOG_ERR, "%s(%d): failed to open %s", kUnlockModule, __LINE__,
                           boot_lock::kInstallFlag);
                    break;
                case boot_lock::FlagWrite::kWriteFailed:
                    syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", kUnlockModule, __LINE__,
                           boot_lock::kInstallFlag);
                    break;
            }
        }
    }

    if (!MakeMountPoint()) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", kUnlockModule, __LINE__);
        boot_lock::LockTail();
        return -1;
    }
    if (::mount(dev, boot_lock::kMountPoint, "ext2", MS_SILENT, nullptr) == 0) return 0;
    // Busy means something is mounted there already: no other file system type helps.
    if (errno != EBUSY && ::mount(dev, boot_lock::kMountPoint, "vfat", MS_SILENT, nullptr) == 0) return 0;
    const int err = errno;
    if (err != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kUnlockModule, __LINE__, dev,
               boot_lock::kMountPoint, err);
    }
    boot_lock::LockTail();
    return -1;
}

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

int VEXABootLeftMountRelease() {
    // Whoever holds the semaphore is using the partition it mounted; once this process
    // has it, a boot partition still mounted there belongs to a holder that has ended
    // (the kernel gave its semaphore back, nobody unmounted).
    if (!VEXABootSemWait()) return -1;
    int released = 0;
    char device[256];
    // A mount over a mount shows the later one first; each is taken away in turn.
    while (released < 4 && BootDeviceMountedThere(device, sizeof device)) {
        if (::umount2(boot_lock::kMountPoint, UMOUNT_NOFOLLOW) != 0) {
            syslog(LOG_ERR, "%s(%d): %s was left mounted at %s and cannot be unmounted (errno:%d)",
                   kLeftMountModule, __LINE__, device, boot_lock::kMountPoint, errno);
            break;
        }
        syslog(LOG_ERR, "%s(%d): %s was left mounted at %s by a run that ended: unmounted", kLeftMountModule,
               __LINE__, device, boot_lock::kMountPoint);
        ++released;
    }
    if (!VEXABootSemSignal()) syslog(LOG_ERR, "Signal fail");
    return released;
}
