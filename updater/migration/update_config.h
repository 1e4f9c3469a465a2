// The configuration-migration dispatcher: two fixed tables of migration actions, each
// tied to the last build whose configuration needs it and to the boot stage at which it
// runs, and the walk that runs every matching action in table order.
//
// Reached from the command line (-c STAGE -p VERSIONFILE: both tables) and near the end
// of an update run ("/etc.defaults/VERSION", stage "all", boot-stage table off). Nothing
// records that an action ran: a repeated call runs the same actions again.
//
// Every line goes to the system log at error priority under the module "updater_lib".
#pragma once

#include <cstdint>
#include <span>

// Boot stages. A request for kUpdateStageAll matches every entry whatever its stage; no
// entry carries it.
inline constexpr int kUpdateStageBeforeNetworkStart = 1;   // "before_network_start"
inline constexpr int kUpdateStageBeforeSpaceAssemble = 2;  // "before_space_assemble"
inline constexpr int kUpdateStageBeforeScemdStart = 3;     // "before_scemd_start"
inline constexpr int kUpdateStageBeforeServiceStart = 4;   // "before_service_start"
inline constexpr int kUpdateStageAll = 5;                  // "all"

// A migration action: no arguments; negative is a failure, 0 or more a success.
using UpdateConfigAction = int (*)();

// One row of a table. A table ends with a row without an action.
struct UPDT_CONFIG_ENTRY {
    uint32_t build;  // last build that needs the action; 0: any build
    UpdateConfigAction action;
    int stage;  // kUpdateStage*, never kUpdateStageAll
};

// The stage number of an exact, case-sensitive stage name, or 0 for any other text:
//   "before_service_start" -> 4, "all" -> 5, "All" -> 0, "all " -> 0, "" -> 0.
int UpdateConfigStageNumber(const char *name);

// The two tables a walk uses, each ending with its end marker: the program's own by
// default (UpdateConfigDefaultTables); a test passes tables of its own.
struct UpdateConfigTableSet {
    std::span<const UPDT_CONFIG_ENTRY> main;
    std::span<const UPDT_CONFIG_ENTRY> boot_stage;
};

// Runs the migrations for `stage_name` on a system whose previous release is the one in
// `version_file` (its key "buildnumber"). `boot_stage` set also walks the boot-stage table
// (the -c run). 0 when every action that ran succeeded; -1 otherwise, also for bad
// parameters, an unknown stage name and a missing or zero build number (nothing runs).
int UpdateConfigByEvent(const char *version_file, const char *stage_name, int boot_stage);

// UpdateConfigByEvent over the tables given.
int UpdateConfigByEventWith(const char *version_file, const char *stage_name, int boot_stage,
                            const UpdateConfigTableSet &tables);

// Walks the main table, then (with `boot_stage`) the boot-stage table, applying
// UpdateConfigEntry to every row; a failure never stops the walk. 0 or -1.
int UpdateConfigTables(int prev_build, int stage, int boot_stage, const UpdateConfigTableSet &tables);

// The rule of one row (`prev_build` compared as an unsigned 32-bit number):
//   build 0: runs when the stages are equal or `stage` is kUpdateStageAll;
//   build N: runs when N >= prev_build and the stage rule above holds; logs
//            "update config for version: N" first.
// 0 when skipped or the action succeeded, -1 when it failed.
int UpdateConfigEntry(const UPDT_CONFIG_ENTRY *entry, int prev_build, int stage);

// The two tables as they are walked, end marker included.
std::span<const UPDT_CONFIG_ENTRY> UpdateConfigMainTable();
std::span<const UPDT_CONFIG_ENTRY> UpdateConfigBootStageTable();
UpdateConfigTableSet UpdateConfigDefaultTables();
