// A boot partition left mounted at /tmp/bootmnt by a process that ended while it held it.
#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater/boot_lock.h"
#include "updater/fs_info.h"

namespace {

constexpr const char *kModule = "boot_left_mount";
constexpr const char *kBootDevicePrefix = "/dev/vexaboot";

// True, with its device, when the visible mount at /tmp/bootmnt is a boot partition; false
// when nothing is mounted there, something else is, or the table cannot be read.
bool BootDeviceMountedThere(char *device, size_t size) {
    FsInfoRecord *record = nullptr;
    if (fs_info_get(boot_lock::kMountPoint, &record) < 0 || record == nullptr) return false;
    const bool boot = std::strncmp(record->device, kBootDevicePrefix, std::strlen(kBootDevicePrefix)) == 0;
    if (boot) std::snprintf(device, size, "%s", record->device);
    std::free(record);
    return boot;
}

}  // namespace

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
            syslog(LOG_ERR, "%s(%d): %s was left mounted at %s and cannot be unmounted (errno:%d)", kModule,
                   __LINE__, device, boot_lock::kMountPoint, errno);
            break;
        }
        syslog(LOG_ERR, "%s(%d): %s was left mounted at %s by a run that ended: unmounted", kModule, __LINE__,
               device, boot_lock::kMountPoint);
        ++released;
    }
    if (!VEXABootSemSignal()) syslog(LOG_ERR, "Signal fail");
    return released;
}
