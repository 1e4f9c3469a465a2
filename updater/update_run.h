// The updater's entry procedure: reads the command line and runs one of the update run,
// the configuration-migration run (-c) or the on-disk version check (-d).
#pragma once

#include "updater/version_check.h"

// Settings of one invocation, from the command line and the start of the run. The volume
// path is not here: it is process-wide, see UpdateRunVolumePath.
struct RunSettings {
    char versionFile[128] = {};
    char stage[64] = {};
    bool group = false;
    bool decompress = false;
    bool raw = false;
    bool migration = false;
    bool onDisk = false;
    bool networkInstall = false;
    bool bootPartitions = false;
    char patchDir[256] = {};
    PatchVersionRecord patch{};
};

// Reads the options ("hgxv:r:c:p:d:") into *s, cleared first, and the volume path
// (reset to "/volume1"; set by -v, -r and -d). Returns 'h' for -h (the options after it
// are not read), '?' for an invalid option or a missing argument (logged as "updater:
// invalid option [?]", followed by a pointer to -h on the log and standard error) and for
// a value longer than its setting holds (volume path 31, version file 127, stage 63
// characters; logged with the option and the limit), else 0.
int UpdateRunReadOptions(int argc, char **argv, RunSettings *s);

// The volume path of the current run: "/volume1" unless -v, -r or -d gave another. The
// boot image backup folder "vexab@ckup" lives there; the backup, the restore and the
// cleanup all take the path from here so that they cannot disagree.
const char *UpdateRunVolumePath();
// Its storage (31 characters and the terminator), written only by UpdateRunReadOptions.
char (&UpdateRunVolumeSetting())[32];

// The stages the update driver calls once the patch is analysed, as a table of functions,
// so that a test runs the driver with fakes (as ninja's tests hand the builder a virtual
// DiskInterface). Every member is set; DefaultUpdateStages() holds the real functions.
// Some results are ignored by the run (boot loader, migration image backup, configuration
// migration): those stages report through the log only.
struct UpdateStages {
    // Boot partition access (boot_lock.h); a null device is the default boot partition.
    int (*bootUnlock)(const char *device);  // 0 mounted at /tmp/bootmnt, -1 not
    int (*bootLock)(const char *device);    // 0
    // Boot image table and images of the boot partition (boot_patch.h).
    void (*bootPatchTableLoad)();
    int (*bootInitPatch)();
    int (*bootBackupPatch)();
    int (*bootInstallPatch)(int raw);
    int (*bootRestorePatch)();
    // The checksum check that VEXABootVerifyPatch runs on the mounted partition.
    int (*bootChecksumVerify)(const char *dir);
    // BIOS step (bios.h) and the board command of its rollback (platform/hw_command.h).
    int (*biosUpdate)();
    bool (*biosImagePlaced)();
    int (*hwCommandSend)(int code, int length, const char *data);
    // Boot loader on the factory partition (boot_loader.h) and the copy of the boot images
    // for a later system migration (system_migration_backup.h).
    int (*bootLoaderUpdate)();
    void (*systemMigrationImageBackup)();
    // Archive staging on the volume (archive_staging.h).
    int (*stageSystemArchive)(const char *patch_dir, const char *volume, const PatchVersionRecord *rec,
                              int decompress);
    // The configuration-migration dispatcher (migration/update_config.h), also of the -c run.
    int (*updateConfigByEvent)(const char *version_file, const char *stage_name, int boot_stage);
};

// The real stages.
const UpdateStages &DefaultUpdateStages();

// Exclusion between runs of the program, through two named locks of the core library
// (file_lock_resource.h: lock files under "/tmp/lock/", released by the kernel when the
// process ends):
// - an update run holds kUpdateRunLock and kMigrationRunLock from before its first report
//   to its end. An update that finds either taken (another update, or a migration run)
//   ends at once with kResultApplyLock, touching nothing: no progress record, no line in
//   the update log, nothing on a volume.
// - a migration run (-c) holds kMigrationRunLock for its whole length, so that two never
//   interleave their check-then-act on the same files. It waits for the lock up to
//   kMigrationLockWaitSeconds (an update, or another migration run, may hold it), then
//   fails loudly (system log and standard error, exit status 255).
// -h and -d take no lock.
inline constexpr const char *kUpdateRunLock = "lock_update_run";
inline constexpr const char *kMigrationRunLock = "lock_update_config";
inline constexpr int kMigrationLockWaitSeconds = 60;
// The result of an update run that found another run going ("error_apply_lock").
inline constexpr int kResultApplyLock = 41;
// The result of an update run ended by SIGTERM, SIGINT or SIGHUP ("error_update_unknown"
// to the front end). The run takes the failure path of the stage the signal came in (the
// failure table's letter and its lock, restore or rollback) and records this code, so that
// the front end does not show the fault of a step that did not fail on its own.
inline constexpr int kResultStopped = 27;

// Test hook: the seconds a migration run waits for its lock (negative: the default).
void UpdateRunSetLockWaitForTest(int seconds);

// Returns the process exit status: the update run's result code (0 success, 1-26
// failure), 0 or -1 for the migration run, the on-disk check's result, 0 for -h, and -1
// (exit status 255) for an invalid option. Runs the real stages.
int UpdateRun(int argc, char **argv);
// The same with the stages of `stages`.
int UpdateRunWith(int argc, char **argv, const UpdateStages &stages);

// The patch directory of an update run: the directory part of the program's own path,
// or "<volume>/upd@te" when the program was started by a bare name. False, with an empty
// `buf`, when it does not fit into `size` bytes: a cut path would name another directory.
//   "./updater" -> ".", "/volume1/upd@te/updater" -> "/volume1/upd@te", "/updater" -> "/",
//   "updater" with volume "/volume2" -> "/volume2/upd@te".
[[nodiscard]] bool UpdatePatchDirFromProgram(const char *argv0, const char *volume, char *buf, int size);
