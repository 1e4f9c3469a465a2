// The copy of the system patch files kept on the disks' system partition for a later
// system migration, and the list of those files.
#include "updater/system_migration_backup.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "updater/execute.h"
#include "updater/patch_file_check.h"
#include "updater/root_mount.h"
#include "updater/system_partition.h"

namespace {

// The module of the backup's log lines; VEXASystemPatchFileGet has its own.
constexpr const char *kModule = "system_migration_backup";

constexpr char kNames[kSystemPatchFileCount][kSystemPatchFileSlot] = {"zImage",  "rd.gz",   "grub_cksum.vexa",
                                                                      "updater", "VERSION", "bios.ROM"};
static_assert(sizeof kNames == 384);

// statfs counts in blocks of f_bsize; both fit in 64 bits, their product may not: a sum
// that would not fit is held at the largest value (it is only compared with sizes).
int64_t FreeBytes(const struct statfs &fs) {
    const uint64_t blocks = fs.f_bavail;
    const uint64_t size = fs.f_bsize > 0 ? static_cast<uint64_t>(fs.f_bsize) : 0;
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (size != 0 && blocks > kMax / size) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(blocks * size);
}

// Everything from the mount on; the caller unmounts.
void BackUpInto(const char *names, int count) {
    char device[32] = {};
    (void)VEXADiskSysDevicePathGet(device, sizeof device);  // cannot fail with a buffer
    if (MountRootPartition(device, kRootMountPoint) != 0) {
        VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
        return;
    }
    char dest[1024];
    std::snprintf(dest, sizeof dest, "%s%s", kRootMountPoint, "/.vexa/patch");

    struct statfs fs;
    if (::statfs(kRootMountPoint, &fs) != 0) {
        VLOG_ERR("failed to statfs %s", kRootMountPoint);
        VLOG_ERR("not enough space for backup vexa image.");
        return;
    }
    // Only the patch's own files are backed up: "cp -f" would copy what a link out of the
    // patch points to (a link to another file of the patch copies that file). Checked
    // before the folder of the last backup is cleared, which then stays as it was.
    for (int i = 0; i < count; ++i) {
        const char *name = names + i * kSystemPatchFileSlot;
        struct stat st;
        if (::lstat(name, &st) == 0 && UPDTPatchFileCheck(name, PatchItemKind::kCopiedFile) != 0) {
            VLOG_ERR("fail to back up image to %s", dest);
            return;
        }
    }
    // Room for the files as allocated (512-byte blocks), each at most a few MiB.
    int64_t room = FreeBytes(fs);
    bool all_sized = true;
    for (int i = 0; i < count; ++i) {
        const char *name = names + i * kSystemPatchFileSlot;
        struct stat st;
        if (::stat(name, &st) != 0) {
            VLOG_ERR("can't stat file %s", name);
            all_sized = false;
            break;
        }
        room -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    // The copy is tried all the same: a copy that does not fit fails and says so below.
    if (all_sized && room < 0) VLOG_ERR("not enough space.");

    char cmd[2048];
    std::snprintf(cmd, sizeof cmd, "/bin/rm -rf %s", ShellWord(dest).c_str());
    int status = UPDTExecuteStatus(cmd);
    if (status != 0)
        VLOG_ERR("fail to clear vexa boot folder (%s). WEXITSTATUS()=%d", dest, status < 0 ? 255 : status);

    std::snprintf(cmd, sizeof cmd, "/bin/mkdir -p %s", ShellWord(dest).c_str());
    status = UPDTExecuteStatus(cmd);
    if (status != 0) {
        VLOG_ERR("fail to create vexa boot folder (%s). WEXITSTATUS()=%d", dest, status < 0 ? 255 : status);
        VLOG_ERR("fail to make vexa boot folder (%s).", dest);
        return;
    }

    for (int i = 0; i < count; ++i) {
        const char *name = names + i * kSystemPatchFileSlot;
        std::snprintf(cmd, sizeof cmd, "/bin/cp -f %s %s", ShellWord(name).c_str(), ShellWord(dest).c_str());
        status = UPDTExecuteStatus(cmd);
        if (status != 0) {
            VLOG_ERR("fail to backup image files. file(%s), to path(%s), WEXITSTATUS()=%d", name, dest,
                     status < 0 ? 255 : status);
            VLOG_ERR("fail to back up image to %s", dest);
            return;
        }
    }
    VLOG_ERR("successfully backup image for System Migration in path (%s).", dest);
}

}  // namespace

void VEXASystemMigrationImageBackup() {
    char names[1024] = {};
    int count = 0;
    if (VEXASystemPatchFileGet(names, sizeof names, &count) != 0) {
        VLOG_ERR("fail to get system patch file names");
    } else {
        BackUpInto(names, count);
    }
    (void)UnmountForce(kRootMountPoint);  // also when nothing was mounted; logs nothing of use
}

int VEXASystemPatchFileGet(char *buf, int size, int *count) {
    static constexpr const char *kModule = "system_patch_file_get";
    if (!buf || size <= 0 || !count) {
        VLOG_ERR("parameter cannot be NULL");
        return -1;
    }
    std::memcpy(buf, kNames, std::min(static_cast<size_t>(size), sizeof kNames));
    *count = kSystemPatchFileCount;
    return 0;
}
