/*
 * Decides whether a patch may be applied through a chain of checks in which the first failure sets
 * the result code and skips the rest. The manifest check comes first, so the patch's version
 * record is not read from a patch that fails it. That record then supplies the sizes, version and
 * model that the later checks compare with the running system. A network install also mounts the
 * system on disk and compares with that, and the mount point is released after the chain, whatever
 * its result.
 */
#include "updater/analyze_patch.h"

#include <strings.h>

#include <string>

#include "corelib/log.h"
#include "updater/root_mount.h"
#include "updater/system_partition.h"
#include "updater/system_space.h"
#include "updater/update_report.h"

namespace {
constexpr const char *kModule = "analyze_patch";
}

int CheckPatchManifest(const char *patch_dir, const char *keys_dir) {
    const std::string dir = patch_dir ? patch_dir : ".";
    if (!patch_manifest::HasManifest(dir) && !patch_manifest::LoadTrustedKeys(keys_dir).Installed()) return 0;
    const patch_manifest::PatchCheck check = patch_manifest::CheckPatch(dir, keys_dir);
    if (check.verdict == patch_manifest::Verdict::kGood) {
        VLOG_INFO("patch manifest: %s", check.message.c_str());
        return 0;
    }
    VLOG_ERR("patch manifest check failed: %s", check.message.c_str());
    AppendUpdateLog(("The patch was refused: " + check.message).c_str());
    return kResultPatchManifest;
}

int AnalyzePatch(int network_install, PatchVersionRecord *rec, const char *patch_dir) {
    if (!rec) {
        VLOG_ERR("bad parameters");
        return 7;
    }
    int result = 0;
    int code = 0;
    SystemVersionRecord running{};
    SystemVersionRecord on_disk{};

    *rec = PatchVersionRecord{};
    // The record was cleared just above, so a patch refused here leaves the caller an empty
    // record, not values from an earlier call.
    if (const int rc = CheckPatchManifest(patch_dir); rc != 0) {
        result = rc;
    } else if (ReadPatchVersion(patch_dir ? patch_dir : ".", rec, &code) != 0) {
        result = code;
    } else if (!CheckSystemPartitionRoom(rec->extractSize)) {
        // Result 16 also stands for too little room for the packages further down; only this case
        // sets the extra message.
        SetUpdateExtraMessage(
            "System volume is insufficient to extract upgrade patch, please backup all files and "
            "restore to factory "
            "default.");
        result = 16;
    } else if (ReadSystemVersion("/", &running, &code) != 0) {
        result = code;
    } else if (CheckVersionCompat(&running, rec, network_install, kCompatUpdate, &code) != 0) {
        result = code;
    } else if (::strncasecmp(running.unique, rec->unique, 32) != 0) {
        VLOG_ERR("Org Unique = [%s], New Unique=[%s]", running.unique, rec->unique);
        result = 12;
    } else if (CheckPackageSize(rec->packageExtractSize) != 0) {
        result = 16;
    } else if (network_install) {
        char device[32] = {};
        (void)VEXADiskSysDevicePathGet(device, sizeof device);  // cannot fail with a buffer
        // A failed mount refuses the patch with 5, while an unreadable version on the mounted disk
        // leaves the result at 0, even if code was set.
        if (MountRootPartition(device, kRootMountPoint) != 0) {
            VLOG_ERR("fail to mount root partition at %s", kRootMountPoint);
            result = 5;
        } else if (ReadSystemVersion(kRootMountPoint, &on_disk, &code) == 0 &&
                   CheckVersionCompat(&on_disk, rec, network_install, kCompatOnDisk, &code) != 0) {
            // A disk without a readable system is no reason to refuse: nothing is replaced.
            result = code;
        }
    }
    (void)UnmountForce(kRootMountPoint);  // harmless when nothing is mounted there
    return result;
}
