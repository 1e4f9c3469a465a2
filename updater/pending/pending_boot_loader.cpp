// Placeholder until the boot loader and system-migration copy module is built. Both
// report only through the log; 0 from the loader update means "nothing copied".
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "boot_loader";
}

int VEXABootLoaderUpdate() {
    UPDT_PENDING_STAGE("VEXABootLoaderUpdate");
    return 0;
}

void VEXASystemMigrationImageBackup() {
    UPDT_PENDING_STAGE("VEXASystemMigrationImageBackup");
}
