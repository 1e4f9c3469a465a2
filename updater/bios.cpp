// The BIOS step of an update run: which image the board needs, and placing it on the boot
// partition with the RC-power change that goes with it.
#include "updater/bios.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "platform/board_device.h"
#include "platform/hw_command.h"
#include "platform/hw_identity.h"
#include "updater/boot_lock.h"
#include "updater/execute.h"
#include "updater/patch_file_check.h"
#include "updater/version_check.h"

// VEXABiosUpdate logs under the module "bios_update", the install and its helpers under
// "bios_install", each through its own kModule.

namespace {

// Up to this build every model takes the bundle's BIOS; the models below up to the second.
constexpr long kBiosBuildAllModels = 2655;
constexpr long kBiosBuildOwnRule = 3212;
constexpr const char *kOwnRuleModels[] = {"QX800", "QX500", "QX1200"};

bool HasOwnRule(const char *model) {
    for (const char *prefix : kOwnRuleModels)
        if (std::strncmp(model, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// Set once this process has put a new image on the boot partition.
bool g_imagePlaced = false;

// A copy that failed may have left part of the image behind; the board must never find a
// cut-off image at the name it flashes from.
void RemovePartialImage() {
    static constexpr const char *kModule = "bios_install";
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "/bin/rm -f %s/%s", ShellWord(boot_lock::kMountPoint).c_str(),
                  ShellWord(kBiosRom).c_str());
    if (UPDTExecuteStatus(cmd) != 0) VLOG_ERR("Fail to remove %s/%s", boot_lock::kMountPoint, kBiosRom);
}

// RC power on, when the user has it off and the board does not manage it itself (the
// power-control query answers 2), with the marker that lets a rollback switch it off.
void EnableRcPower() {
    static constexpr const char *kModule = "bios_install";
    vlibc::UniqueFd dev = VEXABoardDeviceOpen();
    if (!dev) VLOG_ERR("Read vexabios fail!");
    if (VEXAHWPowerControlQuery(dev.get()) == 2) return;  // -1 without a device
    dev.reset();

    VLOG_ERR("Enable RC Power");
    char value[16] = {};
    if (VLIBCFileGetKeyValue(kRcPowerConf, "enableRCPower", value, sizeof value, 0) <= 0) {
        VLOG_ERR("Failed to get RCPower status...");
        return;
    }
    if (std::strcmp(value, "no") != 0) return;
    VLOG_ERR("Set RCpower on");
    if (VEXAHWCommandSend(kHWCommandRCPowerOn, 0, nullptr) < 0) {
        VLOG_ERR("Failed to set RCPower to on");
        return;
    }
    if (VLIBCFileTouch(kRcPowerMarker) != 0) VLOG_ERR("Fail to touch file for enable RCPower");
}

}  // namespace

BiosDecision VEXABiosDecide() {
    BiosDecision d;
    d.rom = kBiosRom;
    if (VEXAHWRevisionGet(d.revision, sizeof d.revision) != 0) d.noRevision = true;
    if (std::strcmp(d.revision, "r2") == 0) {
        if (::access(kBiosRomR2, F_OK) != 0) {
            d.step = BiosStep::kR2ImageMissing;
            return d;
        }
        d.rom = kBiosRomR2;
    }
    if (::access(d.rom, F_OK) != 0) {
        d.step = BiosStep::kNoImage;
        return d;
    }
    if (!RunningBuildNumber(16, &d.build)) {
        d.step = BiosStep::kNoBuildNumber;
        return d;
    }
    if (VEXAHWVersionGet(d.model, sizeof d.model) != 0) {
        d.step = BiosStep::kNoModel;
        return d;
    }
    if (d.build <= kBiosBuildAllModels)
        d.step = BiosStep::kInstall;
    else if (HasOwnRule(d.model))
        d.step = d.build <= kBiosBuildOwnRule ? BiosStep::kInstall : BiosStep::kNotNeeded;
    else
        d.step = BiosStep::kUpToDate;
    return d;
}

int VEXABiosUpdate() {
    static constexpr const char *kModule = "bios_update";
    BiosDecision d = VEXABiosDecide();
    if (d.noRevision) VLOG_ERR("find no hw revision file, assuming the first revision.");

    int result;
    switch (d.step) {
        case BiosStep::kR2ImageMissing:
            VLOG_ERR("BIOS upgrade needed file is not exist");
            return -1;
        case BiosStep::kNoImage:
            VLOG_ERR("Bios upgrade needed file does not existed");
            return 0;
        case BiosStep::kNoBuildNumber:
            VLOG_ERR("Failed to get build number");
            return 0;
        case BiosStep::kNoModel:
            VLOG_ERR("Failed to get HW version");
            return 0;
        case BiosStep::kInstall:
            result = VEXABiosInstall(d.rom, d.revision);
            break;
        case BiosStep::kNotNeeded:
            result = 0;
            break;
        case BiosStep::kUpToDate:
        default:
            VLOG_ERR("BIOS is up to date");
            result = 1;
            break;
    }
    VLOG_ERR("BIOS upgrade finished!");
    return result;
}

bool VEXABiosImagePlaced() { return g_imagePlaced; }

int VEXABiosInstall(const char *rom, const char *revision) {
    static constexpr const char *kModule = "bios_install";
    if (!rom) return 0;
    if (!revision) revision = "";
    // "cp -a" would put a link of the patch on the boot partition as it is, where the
    // board expects an image: refused (logged) before the partition is touched.
    if (UPDTPatchFileCheck(rom) != 0) {
        VLOG_ERR("Failed to move bios rom, Err[%d]", 1);
        return -1;
    }
    if (VEXABootUnlock(boot_lock::kDefaultDevice) != 0) {
        VLOG_ERR("Failed to mount boot partition");
        return 0;
    }

    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "/bin/cp -af %s %s/%s", ShellWord(rom).c_str(),
                  ShellWord(boot_lock::kMountPoint).c_str(), ShellWord(kBiosRom).c_str());
    const int status = UPDTExecuteStatus(cmd);
    int result;
    if (status == 0) {
        result = 1;
        g_imagePlaced = true;
    } else {
        // Exit status 255 stands for "no shell, or ended by a signal", as system() would
        // show it; the copy then counts as a failure of the step, not as "nothing applied".
        VLOG_ERR("Failed to move bios rom, Err[%d]", status < 0 ? 255 : status);
        result = status < 0 ? -1 : status << 8;
        RemovePartialImage();
    }

    VLOG_ERR("Current HW Revision=%s", revision);
    EnableRcPower();

    if (VEXABootLock(boot_lock::kDefaultDevice) != 0) VLOG_ERR("Failed to unlock boot partition");
    return result;
}
