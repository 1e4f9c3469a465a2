/*
 * Mounts and unmounts a partition by running the system's mkdir, mount and umount tools, with a
 * look at the mount table before the mount so that a device already in place is not mounted twice.
 */
#include "updater/root_mount.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"

namespace {

constexpr const char *kModule = "root_mount";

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
    (void)fs_info_getIn(mounts, mount_point, &rec);  // an unreadable table just means "mount it"
    // Takes over the record so that every return below frees it. With no entry found, rec is null
    // and the code goes on to mount.
    const std::unique_ptr<FsInfoRecord, vlibc::FreeDeleter> owned(rec);
    // The device names are compared as text: with /dev/md0 wanted and /dev/sda1 listed there,
    // mount still runs.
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
    // A null path gives -1 without starting umount.
    if (!mount_point) return -1;
    return VLIBCProcExec("/bin/umount", "-f", mount_point);
}
