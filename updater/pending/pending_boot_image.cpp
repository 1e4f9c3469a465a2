// Placeholder until the boot image module is built: no image is touched.
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "boot_image";
}

void VEXABootPatchTableLoad() {
    UPDT_PENDING_STAGE("VEXABootPatchTableLoad");
}

int VEXABootInitPatch() {
    UPDT_PENDING_STAGE("VEXABootInitPatch");
    return -1;
}

int VEXABootBackupPatch() {
    UPDT_PENDING_STAGE("VEXABootBackupPatch");
    return -1;
}

int VEXABootInstallPatch(int) {
    UPDT_PENDING_STAGE("VEXABootInstallPatch");
    return -1;
}

int VEXABootRestorePatch() {
    UPDT_PENDING_STAGE("VEXABootRestorePatch");
    return -1;
}
