// The copy of the system patch files (boot images, updater, VERSION, BIOS image) onto
// the system partition of the disks, "/.vexa/patch", kept there for a later system
// migration.
#pragma once

// The system patch files: kSystemPatchFileCount names in slots of kSystemPatchFileSlot
// bytes, in this order: "zImage", "rd.gz", "grub_cksum.vexa", "updater", "VERSION",
// "bios.ROM".
inline constexpr int kSystemPatchFileCount = 6;
inline constexpr int kSystemPatchFileSlot = 64;

// Copies the first min(size, 384) bytes of the name slots into `buf` and sets *count to
// 6. 0, or -1 when an argument is missing (logged).
int VEXASystemPatchFileGet(char *buf, int size, int *count);

// Mounts the system partition at /tmpRoot, replaces "/tmpRoot/.vexa/patch" with a copy of
// the system patch files of the current directory (the patch) and unmounts it again. A
// patch file that is a link or no regular file stops the copy before the old folder is
// cleared. Reports through the log only.
void VEXASystemMigrationImageBackup();
