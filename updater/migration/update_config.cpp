#include "updater/migration/update_config.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corelib/file_kv.h"
#include "corelib/log.h"
#include "updater/migration/backup_schedule_migration.h"
#include "updater/migration/ddns_migration.h"
#include "updater/migration/disk_test_crontab_migration.h"
#include "updater/migration/file_sharing_migration.h"
#include "updater/migration/network_migration.h"
#include "updater/migration/password_migration.h"
#include "updater/migration/system_file_migration.h"
#include "updater/migration/time_migration.h"

namespace {

constexpr const char *kModule = "updater_lib";

struct StageName {
    const char *name;
    int number;
};

constexpr StageName kStageNames[] = {
    {"before_network_start", kUpdateStageBeforeNetworkStart},
    {"before_space_assemble", kUpdateStageBeforeSpaceAssemble},
    {"before_scemd_start", kUpdateStageBeforeScemdStart},
    {"before_service_start", kUpdateStageBeforeServiceStart},
    {"all", kUpdateStageAll},
};

// A parameter the dispatch refuses ends a migration run before any action: the line goes
// to the system log and, so that whoever started the program sees why it failed, to
// standard error as "updater: <text>".
#define REFUSE(fmt, ...)                                                       \
    do {                                                                       \
        VLOG_ERR(fmt __VA_OPT__(, ) __VA_ARGS__);                              \
        std::fprintf(stderr, "updater: " fmt "\n" __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

// The boot-stage table's before_service_start row has no action of its own.
int NothingToDo() { return 0; }

// Walked on every call, in this order (which is not sorted by build: 3199 stands before
// 3134). Every row carries stage before_service_start.
constexpr UPDT_CONFIG_ENTRY kMainTable[] = {
    {0, UpdateUnlinkManUtil, kUpdateStageBeforeServiceStart},
    {0, UpdateUnlinkOldPHPConf, kUpdateStageBeforeServiceStart},
    {0, UpdateCrondConf, kUpdateStageBeforeServiceStart},
    {0, UpdateTimeZone, kUpdateStageBeforeServiceStart},
    {2170, UpdateSslInterCert, kUpdateStageBeforeServiceStart},
    {2173, UpdateBkpConf, kUpdateStageBeforeServiceStart},
    {2177, UpdateApacheAltPortConf, kUpdateStageBeforeServiceStart},
    {2178, UpdateEventPassToCrypted, kUpdateStageBeforeServiceStart},
    {2198, UpdateSmbPasswd, kUpdateStageBeforeServiceStart},
    {2201, RemovePackageRcScripts, kUpdateStageBeforeServiceStart},
    {2205, UpdateEventPassRecode, kUpdateStageBeforeServiceStart},
    {2205, UpdateSmsPasswd, kUpdateStageBeforeServiceStart},
    {2520, UpdateNtpToNtpd, kUpdateStageBeforeServiceStart},
    {2532, UpdateSnmpdConf, kUpdateStageBeforeServiceStart},
    {2534, UpdateRecycleBinConf, kUpdateStageBeforeServiceStart},
    {2558, BackupMailServerConf, kUpdateStageBeforeServiceStart},
    {2615, UpdateNtpdToNtpClient, kUpdateStageBeforeServiceStart},
    {2615, MigrateDomainDns, kUpdateStageBeforeServiceStart},
    {2636, UpdateDDNSConf, kUpdateStageBeforeServiceStart},
    {3199, UpdateNtpConf, kUpdateStageBeforeServiceStart},
    {3134, MigrateSmartTasks, kUpdateStageBeforeServiceStart},
    {3142, UpdateGuestNetConf, kUpdateStageBeforeServiceStart},
    {3157, UpdateNsswitchConf, kUpdateStageBeforeServiceStart},
    {3174, UpdatePoweroffTask, kUpdateStageBeforeServiceStart},
    {3174, UpdateTftpFirewallService, kUpdateStageBeforeServiceStart},
    {3186, UpdateSmbMaxProtocol, kUpdateStageBeforeServiceStart},
    {3187, MigrateBackupSchedules, kUpdateStageBeforeServiceStart},
    {3202, UpdateBackupTaskCommands, kUpdateStageBeforeServiceStart},
    {0, nullptr, 0},
};

// Walked only by the -c run. Every row is stamped 0: it runs on every call for its stage.
constexpr UPDT_CONFIG_ENTRY kBootStageTable[] = {
    {0, MigrateSetConfigureToNo, kUpdateStageBeforeSpaceAssemble},
    {0, NothingToDo, kUpdateStageBeforeServiceStart},
    {0, MigrateCheckInfoMaxLanPort, kUpdateStageBeforeNetworkStart},
    {0, MigrateCheckDomainConf, kUpdateStageBeforeSpaceAssemble},
    {0, RemovePciWifiConf, kUpdateStageBeforeNetworkStart},
    {0, UpdateSataDeepSleep, kUpdateStageBeforeServiceStart},
    {0, UpdateSmbMaxProtocol, kUpdateStageBeforeServiceStart},
    {0, nullptr, 0},
};

// The build number as a signed decimal: leading blanks and a sign accepted, conversion
// stops at the first non-digit ("2205x" -> 2205, "abc" -> 0). A value beyond 32 bits is
// held at the nearest 32-bit limit rather than wrapped, so that a huge number can never
// turn into a small one that would run every migration.
int BuildNumber(const char *text) {
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

int WalkTable(std::span<const UPDT_CONFIG_ENTRY> table, int prev_build, int stage) {
    int result = 0;
    for (const UPDT_CONFIG_ENTRY &entry : table) {
        if (entry.action == nullptr) break;
        if (UpdateConfigEntry(&entry, prev_build, stage) < 0) result = -1;
    }
    return result;
}

}  // namespace

std::span<const UPDT_CONFIG_ENTRY> UpdateConfigMainTable() { return kMainTable; }

std::span<const UPDT_CONFIG_ENTRY> UpdateConfigBootStageTable() { return kBootStageTable; }

UpdateConfigTableSet UpdateConfigDefaultTables() { return {kMainTable, kBootStageTable}; }

int UpdateConfigStageNumber(const char *name) {
    if (name == nullptr) return 0;
    for (const StageName &s : kStageNames)
        if (std::strcmp(name, s.name) == 0) return s.number;
    return 0;
}

int UpdateConfigEntry(const UPDT_CONFIG_ENTRY *entry, int prev_build, int stage) {
    if (entry == nullptr || entry->action == nullptr) return 0;
    const bool stage_matches = entry->stage == stage || stage == kUpdateStageAll;
    if (!stage_matches) return 0;
    if (entry->build == 0) {
        if (entry->action() < 0) {
            VLOG_ERR("failed to update config for version: %d", prev_build);
            return -1;
        }
        return 0;
    }
    // An action stamped N fixes the configuration of build N and older.
    if (entry->build < static_cast<uint32_t>(prev_build)) return 0;
    VLOG_ERR("update config for version: %d", static_cast<int>(entry->build));
    return entry->action() < 0 ? -1 : 0;
}

int UpdateConfigTables(int prev_build, int stage, int boot_stage, const UpdateConfigTableSet &tables) {
    int result = WalkTable(tables.main, prev_build, stage);
    // (A boot-stage table without rows would simply be walked to its end marker.)
    if (boot_stage && WalkTable(tables.boot_stage, prev_build, stage) < 0) result = -1;
    return result;
}

int UpdateConfigByEvent(const char *version_file, const char *stage_name, int boot_stage) {
    return UpdateConfigByEventWith(version_file, stage_name, boot_stage, UpdateConfigDefaultTables());
}

int UpdateConfigByEventWith(const char *version_file, const char *stage_name, int boot_stage,
                            const UpdateConfigTableSet &tables) {
    if (version_file == nullptr || version_file[0] == '\0' || stage_name == nullptr) {
        REFUSE("bad parameters");
        return -1;
    }
    const int stage = UpdateConfigStageNumber(stage_name);
    if (stage == 0) {
        REFUSE("bad parameters: %s", stage_name);
        return -1;
    }
    char value[64] = "";
    if (VLIBCFileGetKeyValue(version_file, "buildnumber", value, sizeof value, 0) < 1) {
        REFUSE("failed to get buildnumber from %s", version_file);
        return -1;
    }
    const int prev_build = BuildNumber(value);
    if (prev_build == 0) {
        REFUSE("bad original version number: %s, event: %s", value, stage_name);
        return -1;
    }
    VLOG_ERR("Original version number before upgrade: %s, event: %s", value, stage_name);
    return UpdateConfigTables(prev_build, stage, boot_stage, tables) == 0 ? 0 : -1;
}
