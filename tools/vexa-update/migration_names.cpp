/*
 * Turns a migration action into the text a plan or preview shows for it. The action's own address
 * is the key: MigrationActionName compares it with the rows of a constant table and hands back the
 * text of the row that matches. Nothing is built at run time and no state changes, so calls may
 * come in any order.
 */
#include "tools/vexa-update/migration_names.h"

#include "updater/migration/backup_schedule_migration.h"
#include "updater/migration/ddns_migration.h"
#include "updater/migration/disk_test_crontab_migration.h"
#include "updater/migration/file_sharing_migration.h"
#include "updater/migration/network_migration.h"
#include "updater/migration/password_migration.h"
#include "updater/migration/system_file_migration.h"
#include "updater/migration/time_migration.h"

namespace vexa_update {

namespace {

struct Named {
    UpdateConfigAction action;
    const char *name;
};

// An action without a row here still runs in a preview, but RunByAction then labels its diff by
// table position, such as "action 5". The rows are in alphabetical order for the reader only; the
// lookup does not depend on it.
constexpr Named kNames[] = {
    {BackupMailServerConf, "BackupMailServerConf"},
    {MigrateBackupSchedules, "MigrateBackupSchedules"},
    {MigrateCheckDomainConf, "MigrateCheckDomainConf"},
    {MigrateCheckInfoMaxLanPort, "MigrateCheckInfoMaxLanPort"},
    {MigrateDomainDns, "MigrateDomainDns"},
    {MigrateSetConfigureToNo, "MigrateSetConfigureToNo"},
    {MigrateSmartTasks, "MigrateSmartTasks"},
    {RemovePackageRcScripts, "RemovePackageRcScripts"},
    {RemovePciWifiConf, "RemovePciWifiConf"},
    {UpdateApacheAltPortConf, "UpdateApacheAltPortConf"},
    {UpdateBackupTaskCommands, "UpdateBackupTaskCommands"},
    {UpdateBkpConf, "UpdateBkpConf"},
    {UpdateCrondConf, "UpdateCrondConf"},
    {UpdateDDNSConf, "UpdateDDNSConf"},
    {UpdateEventPassRecode, "UpdateEventPassRecode"},
    {UpdateEventPassToCrypted, "UpdateEventPassToCrypted"},
    {UpdateGuestNetConf, "UpdateGuestNetConf"},
    {UpdateNsswitchConf, "UpdateNsswitchConf"},
    {UpdateNtpConf, "UpdateNtpConf"},
    {UpdateNtpToNtpd, "UpdateNtpToNtpd"},
    {UpdateNtpdToNtpClient, "UpdateNtpdToNtpClient"},
    {UpdatePoweroffTask, "UpdatePoweroffTask"},
    {UpdateRecycleBinConf, "UpdateRecycleBinConf"},
    {UpdateSataDeepSleep, "UpdateSataDeepSleep"},
    {UpdateSmbMaxProtocol, "UpdateSmbMaxProtocol"},
    {UpdateSmbPasswd, "UpdateSmbPasswd"},
    {UpdateSmsPasswd, "UpdateSmsPasswd"},
    {UpdateSnmpdConf, "UpdateSnmpdConf"},
    {UpdateSslInterCert, "UpdateSslInterCert"},
    {UpdateTftpFirewallService, "UpdateTftpFirewallService"},
    {UpdateTimeZone, "UpdateTimeZone"},
    {UpdateUnlinkManUtil, "UpdateUnlinkManUtil"},
    {UpdateUnlinkOldPHPConf, "UpdateUnlinkOldPHPConf"},
};

}  // namespace

// The text returned is a string literal, so it stays valid for the whole run and the caller must
// not free it.
const char *MigrationActionName(UpdateConfigAction action) {
    for (const Named &n : kNames)
        if (n.action == action) return n.name;
    // Callers have to test for this null before building a string from the result.
    return nullptr;
}

}  // namespace vexa_update
