// Placeholder until the boot partition access module is built: nothing is mounted.
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "boot_lock";
}

int VEXABootUnlock(const char *) {
    UPDT_PENDING_STAGE("VEXABootUnlock");
    return -1;
}

int VEXABootLock(const char *) {
    UPDT_PENDING_STAGE("VEXABootLock");
    return -1;
}
