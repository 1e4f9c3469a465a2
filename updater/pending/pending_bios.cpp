// Placeholder until the BIOS step is built. (The board commands are in platform/.)
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "bios_update";
}

int VEXABiosUpdate() {
    UPDT_PENDING_STAGE("VEXABiosUpdate");
    return -1;
}
