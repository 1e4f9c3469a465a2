#include "updater/root_mount.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/proc.h"
#include "updater/version_check.h"

namespace {

constexpr const char *kModule = "updater";

}  // namespace

int MountRootPartitionIn(const char *mounts, const char *device, const char *mount_point) {
    if (!device || !mount_point) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    // The tools are executed without a shell: the paths reach them as single arguments,
    // whatever they hold.
    int status = VLIBCProcExec("/bin/mkdir", "-p", mount_point);
    if (status != 0) {
        VLOG_ERR("fail to make directory :%s", mount_point);
        return status;
    }

    FsInfoRecord *rec = nullptr;
    (void)fs_info_get_in(mounts, mount_point, &rec);  // an unreadable table just means "mount it"
    std::unique_ptr<FsInfoRecord, decltype(&std::free)> owned(rec, &std::free);
    if (rec && std::strcmp(rec->device, device) == 0) {
        VLOG_ERR("already mounted. dev=%s, path=%s", device, mount_point);
        return 0;
    }

    status = VLIBCProcExec("/bin/mount", device, mount_point);
    if (status != 0) {
        VLOG_ERR("mount root partition failed. devPath=%s, path=%s", device, mount_point);
        return status;
    }
    return 0;
}

int MountRootPartition(const char *device, const char *mount_point) {
    return MountRootPartitionIn(kMountTablePath, device, mount_point);
}

int UnmountForce(const char *mount_point) {
    if (!mount_point) return -1;
    return VLIBCProcExec("/bin/umount", "-f", mount_point);
}

bool VEXAConfSupportRaid() {
    static constexpr const char *kModule = "conf_support_raid";
    static int answer = -1;  // -1 not asked yet
    if (answer >= 0) return answer == 1;

    static constexpr const char *kCmd =
        "/bin/get_key_value /etc.defaults/vexainfo.conf supportraid";
    answer = 0;
    vlibc::UniquePipe pipe(::popen(kCmd, "re"));
    if (!pipe) {
        VLOG_ERR("Failed to popen cmd = '%s', errno=%m", kCmd);
        return false;
    }
    char line[8] = {};
    if (std::fgets(line, sizeof line, pipe.get()) && std::strncmp(line, "yes", 3) == 0) answer = 1;
    return answer == 1;
}

int VEXADiskSysDevicePathGet(char *buf, int size) {
    static constexpr const char *kModule = "disk_sys_device_path_get";
    if (!buf || size <= 0) {
        VLOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (VEXAConfSupportRaid())
        std::snprintf(buf, static_cast<size_t>(size), "%s", "/dev/md0");
    else
        std::snprintf(buf, static_cast<size_t>(size), "%s/%sa1", "/dev", "sd");
    return 0;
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
