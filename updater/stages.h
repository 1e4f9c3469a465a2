// The stages of an update run that live in their own modules: boot partition access,
// boot image backup/install/restore and verification, BIOS and board commands, the boot
// loader and system-migration copy, and archive staging; and the configuration-migration
// dispatcher. Some results are ignored by the run (boot loader, migration image backup,
// configuration migration): those stages report through the log only. The update driver
// calls them through its table of stages (UpdateStages, update_run.h).
//
// The volume path of the run (backup folder "vexab@ckup") comes from UpdateRunVolumePath
// (update_run.h).
#pragma once

#include "platform/hw_command.h"              // VEXAHWCommandSend, used by the rollback
#include "updater/migration/update_config.h"  // UpdateConfigByEvent, the dispatcher
#include "updater/version_check.h"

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
