// Placeholder until the file-sharing, directory-service and set-up state migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateSmbPasswd() {
    UPDT_PENDING_ACTION("UpdateSmbPasswd");
    return -1;
}

int UpdateRecycleBinConf() {
    UPDT_PENDING_ACTION("UpdateRecycleBinConf");
    return -1;
}

int UpdateNsswitchConf() {
    UPDT_PENDING_ACTION("UpdateNsswitchConf");
    return -1;
}

int UpdateSmbMaxProtocol() {
    UPDT_PENDING_ACTION("UpdateSmbMaxProtocol");
    return -1;
}

int MigrateSetConfigureToNo() {
    UPDT_PENDING_ACTION("MigrateSetConfigureToNo");
    return -1;
}

int MigrateCheckDomainConf() {
    UPDT_PENDING_ACTION("MigrateCheckDomainConf");
    return -1;
}
