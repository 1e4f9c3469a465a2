// Placeholder until the checksum verification module is built: nothing verifies.
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "boot_checksum";
}

int VEXABootChecksumVerify(const char *) {
    UPDT_PENDING_STAGE("VEXABootChecksumVerify");
    return -1;
}
