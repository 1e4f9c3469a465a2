// The stages of an update run that live in their own modules: boot partition access,
// boot image backup/install/restore and verification, BIOS and board commands, the boot
// loader and system-migration copy, and archive staging; and the configuration-migration
// dispatcher, whose not-yet-built actions mark the run the same way (migration_pending.h).
//
// Declared here with their final names so that the update run calls them as they will
// be. Until a module is built, its functions are defined in updater/pending/
// pending_<module>.cpp (library updater_pending, linked into the program) that logs loudly
// and reports failure; each such file is deleted when the real module arrives. Some
// results are ignored by the run (boot loader, migration image backup, configuration
// migration), so every placeholder also notes that it ran, and an update run in which one
// ran never reports success. updater_core itself defines none of these stages, so that a
// test of the update run can link fakes of its own instead of the placeholders.
//
// The volume path of the run (backup folder "vexab@ckup") comes from UpdateRunVolumePath
// (update_run.h).
#pragma once

#include "platform/hw_command.h"  // VEXAHWCommandSend, used by the rollback
#include "updater/migration/update_config.h"  // UpdateConfigByEvent, the dispatcher
#include "updater/version_check.h"

// Placeholders call UpdatePendingStageNote; the update run asks UpdatePendingStageRan
// before it reports success. It also answers true once a placeholder migration action ran
// (UpdateConfigPendingActionRan). Process-wide; never cleared.
void UpdatePendingStageNote();
bool UpdatePendingStageRan();

// Boot partition access (source module boot_lock).
bool VEXABootPartitionsExist();
int VEXABootUnlock(const char *device = nullptr);  // 0 mounted at /tmp/bootmnt, -1 not
int VEXABootLock(const char *device = nullptr);    // 0

// Boot image table and images of the boot partition.
void VEXABootPatchTableLoad();  // copies the eight-entry template into the run's table
int VEXABootInitPatch();
int VEXABootBackupPatch();
int VEXABootInstallPatch(int raw);
int VEXABootRestorePatch();

// Checksum verification of a directory of boot images; 0 or a non-zero result code.
int VEXABootChecksumVerify(const char *dir);

// BIOS step (bios.h).
int VEXABiosUpdate();  // -1 failure, 1 BIOS placed or current, other: nothing applied
// Whether this process has put a new BIOS image on the boot partition: the rollback then
// removes it even when it cannot set RC power back.
bool VEXABiosImagePlaced();

// Boot loader on the factory partition (bit 1 loader, bit 2 startup script copied) and the
// copy of the boot images for a later system migration (logs only).
int VEXABootLoaderUpdate();
void VEXASystemMigrationImageBackup();

// Moves or decompresses the system archive and moves packages and index database onto
// the volume. 0 or -1.
int StageSystemArchive(const char *patch_dir, const char *volume, const PatchVersionRecord *rec,
                       int decompress);
