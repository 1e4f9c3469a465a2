// The boot loader of an update run: the patch's boot-loader script, and the factory
// partition's boot loader and startup script.
#include "updater/boot_loader.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "updater/boot_lock.h"
#include "updater/execute.h"
#include "updater/patch_file_check.h"
#include "updater/version_check.h"

namespace {

constexpr const char *kUbootScript = "uboot_do_upd.sh";
constexpr const char *kEfiBootDir = "EFI/boot/";
// The level of a file the bundle does not carry: above every build that gets one.
constexpr long kNotInBundle = kBootLoaderLastOldBuild + 1;

// The name a file is copied to beside the one it replaces.
constexpr const char *kNewSuffix = ".new";

// Copies the patch's `name` ("cp -af") into `folder` (ending in "/") under a new name and
// renames it over the file of that name there, so that a copy that fails half-way (the
// factory partition is small) leaves the old file whole and no cut one. 0, or the copy's
// exit status (255 when it could not be run; 1 when the rename failed), with the new file
// removed.
int CopyOver(const char *name, const std::string &folder) {
    const std::string target = folder + name;
    const std::string fresh = target + kNewSuffix;
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "/bin/cp -af %s %s", ShellWord(name).c_str(), ShellWord(fresh).c_str());
    int status = UPDTExecuteStatus(cmd);
    if (status < 0) status = 255;
    if (status == 0 && ::rename(fresh.c_str(), target.c_str()) != 0) status = 1;
    if (status != 0) (void)::unlink(fresh.c_str());
    return status;
}

}  // namespace

int VEXARedBootUpdCheckAndApply() {
    static constexpr const char *kModule = "updater";
    static constexpr const char *kFunc = "VEXARedBootUpdCheckAndApply";
    if (::access(kUbootScript, F_OK) != 0) {
        VLOG_ERR("%s(%d):No %s, skip bootloader update", kFunc, __LINE__, kUbootScript);
        return 0;
    }
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "/bin/sh %s", ShellWord(kUbootScript).c_str());
    // The script decides for itself whether the boot loader needs an update; its exit
    // status is not a verdict on the update run.
    if (VLIBCProcSystem(cmd) == -1) {
        VLOG_ERR("%s(%d):Execute %s Error", kFunc, __LINE__, cmd);
        return -1;
    }
    return 0;
}

int VEXABootLoaderUpdate() {
    static constexpr const char *kModule = "boot_loader";
    long loader_level = -1;  // -1: the running build decides
    long script_level = -1;
    if (::access(kBootLoaderFile, F_OK) != 0) {
        VLOG_ERR("GRUB upgrade needed file does not exist");
        loader_level = kNotInBundle;
    }
    if (::access(kStartupScriptFile, F_OK) != 0) {
        VLOG_ERR("Efi startup script upgrade needed file does not exist");
        script_level = kNotInBundle;
    }
    long build = 0;
    if (!RunningBuildNumber(1024, &build)) {
        VLOG_ERR("Failed to get build number");
        return 0;
    }
    if (loader_level < 0) loader_level = build;
    if (script_level < 0) script_level = build;
    // "cp -a" would put a link of the patch on the factory partition as it is, where the
    // firmware expects the file: such a file is not copied (UPDTPatchFileCheck logs it).
    if (loader_level <= kBootLoaderLastOldBuild && UPDTPatchFileCheck(kBootLoaderFile) != 0) {
        VLOG_ERR("Failed to update GRUB, Error[%d]", 1);
        loader_level = kNotInBundle;
    }
    if (script_level <= kBootLoaderLastOldBuild && UPDTPatchFileCheck(kStartupScriptFile) != 0) {
        VLOG_ERR("Failed to update EFI startup script, Error[%d]", 1);
        script_level = kNotInBundle;
    }

    if (VEXABootUnlock(kFactoryDevice) != 0) {
        VLOG_ERR("Failed to mount factory partition");
        return 0;
    }

    int result = 0;
    char cmd[1024];
    if (loader_level <= kBootLoaderLastOldBuild) {
        std::snprintf(cmd, sizeof cmd, "/bin/mkdir -p %s/%s", ShellWord(boot_lock::kMountPoint).c_str(),
                      ShellWord(kEfiBootDir).c_str());
        (void)UPDTExecuteStatus(cmd);  // a missing folder shows in the copy's result
        const std::string folder = std::string(boot_lock::kMountPoint) + "/" + kEfiBootDir;
        const int status = CopyOver(kBootLoaderFile, folder);
        if (status == 0) {
            result = 1;
        } else {
            VLOG_ERR("Failed to update GRUB, Error[%d]", status);
        }
    }
    if (script_level <= kBootLoaderLastOldBuild) {
        const int status = CopyOver(kStartupScriptFile, std::string(boot_lock::kMountPoint) + "/");
        if (status == 0) {
            result |= 2;
        } else {
            VLOG_ERR("Failed to update EFI startup script, Error[%d]", status);
        }
    }

    if (VEXABootLock(kFactoryDevice) != 0) VLOG_ERR("Failed to unlock boot partition");
    return result;
}
