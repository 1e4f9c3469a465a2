// Placeholder until the backup schedule migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateBkpConf() {
    UPDT_PENDING_ACTION("UpdateBkpConf");
    return -1;
}

int MigrateBackupSchedules() {
    UPDT_PENDING_ACTION("MigrateBackupSchedules");
    return -1;
}

int UpdateBackupTaskCommands() {
    UPDT_PENDING_ACTION("UpdateBackupTaskCommands");
    return -1;
}
