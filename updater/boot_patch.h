// The boot image table of an update run: the files of the patch that go onto the boot
// partition, whether the bundle carries each, and what the backup did with the partition's
// own copy. VEXABootPatchTableLoad, VEXABootInitPatch, VEXABootBackupPatch,
// VEXABootInstallPatch and VEXABootRestorePatch (stages.h) all work on it, in table order,
// with the boot partition mounted at /tmp/bootmnt and the patch directory as the current
// directory.
#pragma once

// The backup folder inside the run's volume path (UpdateRunVolumePath): "/volume1/vexab@ckup".
inline constexpr const char *kBootBackupFolder = "vexab@ckup";
// Written into the backup folder once the backup of a run is complete: "build=<running
// build>" and one "<entry>=saved|absent|unsaved" line per present entry. The folder is
// removed after every run that ends normally, so a folder holding it was left by a run
// that was interrupted (or failed its install and put the images back): its files are the
// images the partition held before that run. A later run on the same system keeps them
// rather than copying over them what the interrupted run installed.
inline constexpr const char *kBootBackupMark = ".backup_complete";
// The bundle's checksum list, and the name of the list on the boot partition.
inline constexpr const char *kBootChecksumList = "checksum.vexa";

// What the backup of this run did with the boot partition's copy of an entry. Restore
// works only from this: a copy an earlier run left in the backup folder is never put back,
// and a file the backup could not save is not deleted.
enum BootBackupState : int {
    kBootNotBackedUp = 0,  // no backup ran (group update) or the entry is not present
    kBootSaved,            // copied into the backup folder
    kBootWasAbsent,        // the partition did not have it: new in this update
    kBootNotSaved,         // the partition had it, but the copy failed
};

struct VEXA_BOOT_PATCH_FILE {
    char name[32];
    int present;   // 1 when the bundle carries the file (VEXABootInitPatch)
    int required;  // 1 when the update cannot go on without it
    BootBackupState backup;
};

inline constexpr int kBootPatchFiles = 8;

struct VEXA_BOOT_PATCH_TABLE {
    VEXA_BOOT_PATCH_FILE files[kBootPatchFiles];
    int count;  // 0 until VEXABootPatchTableLoad, then 8
};

// The run's table (process-wide; filled by VEXABootPatchTableLoad).
VEXA_BOOT_PATCH_TABLE &BootPatchTable();
