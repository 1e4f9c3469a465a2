/*
 * Chooses the BIOS image by board revision, then uses the running build and the model to decide
 * whether to hand it to VEXABiosInstall. Missing information mostly ends the step with 0, but an
 * "r2" board without its own image fails with -1, because the first revision's image is not used
 * in its place.
 */
#include <unistd.h>

#include <cstring>

#include "corelib/log.h"
#include "platform/hw_identity.h"
#include "updater/bios.h"
#include "updater/running_build_number.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "bios_update";

// Up to this build every model takes the bundle's BIOS; the models below up to the second.
constexpr long kBiosBuildAllModels = 2655;
constexpr long kBiosBuildOwnRule = 3212;
constexpr const char *kOwnRuleModels[] = {"QX800", "QX500", "QX1200"};

// Matches by prefix, so a model name with a suffix after "QX800" follows the same rule.
bool HasOwnRule(const char *model) {
    for (const char *prefix : kOwnRuleModels)
        if (std::strncmp(model, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

}  // namespace

int VEXABiosUpdate() {
    const char *rom = kBiosRom;
    char revision[4] = {};
    if (VEXAHWRevisionGet(revision, sizeof revision) != 0)
        VLOG_ERR("find no hw revision file, assuming the first revision.");

    if (std::strcmp(revision, "r2") == 0) {
        if (::access(kBiosRomR2, F_OK) != 0) {
            VLOG_ERR("BIOS upgrade needed file is not exist");
            return -1;
        }
        rom = kBiosRomR2;
    }
    if (::access(rom, F_OK) != 0) {
        VLOG_ERR("Bios upgrade needed file does not existed");
        return 0;
    }

    long build = 0;
    if (!RunningBuildNumber(16, &build)) {
        VLOG_ERR("Failed to get build number");
        return 0;
    }
    char model[32] = {};
    if (VEXAHWVersionGet(model, sizeof model) != 0) {
        VLOG_ERR("Failed to get HW version");
        return 0;
    }

    int result;
    // Build 2655 installs on every model. Build 3000 installs on a QX500 but returns 1 on a model
    // outside the list; build 3213 returns 0 on a QX500.
    if (build <= kBiosBuildAllModels) {
        result = VEXABiosInstall(rom, revision);
    } else if (HasOwnRule(model)) {
        result = build <= kBiosBuildOwnRule ? VEXABiosInstall(rom, revision) : 0;
    } else {
        VLOG_ERR("BIOS is up to date");
        result = 1;
    }
    VLOG_ERR("BIOS upgrade finished!");
    return result;
}
