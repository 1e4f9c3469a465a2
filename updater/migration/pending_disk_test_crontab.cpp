// Placeholder until the disk-test, power-off and crontab migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateCrondConf() {
    UPDT_PENDING_ACTION("UpdateCrondConf");
    return -1;
}

int MigrateSmartTasks() {
    UPDT_PENDING_ACTION("MigrateSmartTasks");
    return -1;
}

int UpdatePoweroffTask() {
    UPDT_PENDING_ACTION("UpdatePoweroffTask");
    return -1;
}
