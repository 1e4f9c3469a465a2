#include "updater/on_disk_check.h"

#include "corelib/log.h"
#include "updater/root_mount.h"
#include "updater/system_partition.h"
#include "updater/version_check.h"

namespace {
constexpr const char *kModule = "on_disk_check";
}

int UpdateCheckOnDiskVersion(const char *patch_dir, int network_install) {
    if (!network_install) {
        VLOG_ERR("Bad parameters: is network install: %d", 0);
        return -1;
    }
    int result = 0;
    int code = 0;
    char device[32] = {};
    SystemVersionRecord on_disk{};
    PatchVersionRecord patch{};
    (void)VEXADiskSysDevicePathGet(device, sizeof device);  // cannot fail with a buffer
    if (MountRootPartition(device, kRootMountPoint) != 0) {
        VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
        result = 5;
    } else if (ReadSystemVersion(kRootMountPoint, &on_disk, &code) != 0) {
        result = 0;  // nothing installed that the patch could be older than
    } else if (ReadPatchVersion(patch_dir, &patch, &code) != 0) {
        result = code != 0 ? code : 7;  // no code only for an absent directory
    } else if (CheckVersionCompat(&on_disk, &patch, network_install, kCompatOnDisk, &code) != 0) {
        result = code;
    }
    (void)UnmountForce(kRootMountPoint);  // also when the mount failed
    return result;
}
