// Placeholder until the system file and service migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateUnlinkManUtil() {
    UPDT_PENDING_ACTION("UpdateUnlinkManUtil");
    return -1;
}

int UpdateUnlinkOldPHPConf() {
    UPDT_PENDING_ACTION("UpdateUnlinkOldPHPConf");
    return -1;
}

int UpdateSataDeepSleep() {
    UPDT_PENDING_ACTION("UpdateSataDeepSleep");
    return -1;
}

int UpdateSslInterCert() {
    UPDT_PENDING_ACTION("UpdateSslInterCert");
    return -1;
}

int BackupMailServerConf() {
    UPDT_PENDING_ACTION("BackupMailServerConf");
    return -1;
}

int UpdateSnmpdConf() {
    UPDT_PENDING_ACTION("UpdateSnmpdConf");
    return -1;
}

int RemovePackageRcScripts() {
    UPDT_PENDING_ACTION("RemovePackageRcScripts");
    return -1;
}

int UpdateApacheAltPortConf() {
    UPDT_PENDING_ACTION("UpdateApacheAltPortConf");
    return -1;
}

int UpdateTftpFirewallService() {
    UPDT_PENDING_ACTION("UpdateTftpFirewallService");
    return -1;
}
