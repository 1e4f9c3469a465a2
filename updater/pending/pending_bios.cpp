// Placeholder until the BIOS and board-command module is built.
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "bios_update";
}

int VEXABiosUpdate() {
    UPDT_PENDING_STAGE("VEXABiosUpdate");
    return -1;
}

int VEXAHWCommandSend(int, int, const char *) {
    UPDT_PENDING_STAGE("VEXAHWCommandSend");
    return -1;
}
