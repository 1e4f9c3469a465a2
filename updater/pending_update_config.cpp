// Placeholder until the configuration-migration dispatcher is built: no migration runs.
#include "updater/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateConfigByEvent(const char *, const char *, int) {
    UPDT_PENDING_STAGE("UpdateConfigByEvent");
    return -1;
}
