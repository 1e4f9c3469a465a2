// The boot image table of an update run: the files of the patch that go onto the boot
// partition, whether the bundle carries each, and what the backup did with the partition's
// own copy; and the steps that work on it (load, init, backup, install, restore), all in
// table order, with the boot partition mounted at /tmp/bootmnt and the patch directory as
// the current directory; and the verification of the installed partition.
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

// Copies the eight-entry template into the run's table.
void VEXABootPatchTableLoad();
// Marks which entries the bundle in the current directory carries. 0, or -1 when a
// required one is missing, a file cannot be examined or one is no regular file of the
// patch (logged).
int VEXABootInitPatch();
// Copies the partition's copies of the present entries into "<volume>/vexab@ckup" and
// writes the backup mark. 0, or -1 when the folder cannot be made, or a required entry or
// the partition's checksum list cannot be saved. Any other entry that cannot be saved is
// marked so (logged) and the install leaves it as it is.
int VEXABootBackupPatch();
// Copies the present entries (except those whose backup failed) onto the partition and,
// unless `raw`, builds the partition's checksum list from the bundle's lines for them.
// Checks first that the partition has room for them (-1 with nothing copied if not).
// 0 or -1.
int VEXABootInstallPatch(int raw);
// Puts back what this run's backup saved, and removes what it found absent: first removes
// every such entry's file from the partition, then copies each saved image to a new name
// and renames it over the image. 0, or -1 when an entry could not be put back (each
// logged).
int VEXABootRestorePatch();

// Checksum verification of a directory of boot images (VEXAChecksumFileVerify without a
// required trailer); 0 or a non-zero result code (checksum_verify.h).
int VEXABootChecksumVerify(const char *dir);

// Verifies the boot partition mounted at /tmp/bootmnt against its checksum list with
// `checksum_verify` (the update driver passes the one of its stage table). 0 or -1.
int VEXABootVerifyPatch(int (*checksum_verify)(const char *dir) = VEXABootChecksumVerify);
