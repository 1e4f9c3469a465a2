// Placeholder until the network and wireless migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int MigrateDomainDns() {
    UPDT_PENDING_ACTION("MigrateDomainDns");
    return -1;
}

int UpdateGuestNetConf() {
    UPDT_PENDING_ACTION("UpdateGuestNetConf");
    return -1;
}

int MigrateCheckInfoMaxLanPort() {
    UPDT_PENDING_ACTION("MigrateCheckInfoMaxLanPort");
    return -1;
}

int RemovePciWifiConf() {
    UPDT_PENDING_ACTION("RemovePciWifiConf");
    return -1;
}
