// The factory partition's boot files and the copy of the boot images kept for a later
// system migration (VEXABootLoaderUpdate and VEXASystemMigrationImageBackup are declared
// in stages.h).
#pragma once

inline constexpr const char *kBootLoaderFile = "VexaBootLoader.efi";  // into "EFI/boot/"
inline constexpr const char *kStartupScriptFile = "startup.nsh";      // into the top folder
inline constexpr const char *kFactoryDevice = "/dev/vexaboot1";
// A running build up to this one gets the bundle's boot files.
inline constexpr long kBootLoaderLastOldBuild = 2215;

// The system patch files: kSystemPatchFileCount names in slots of kSystemPatchFileSlot
// bytes, in this order: "zImage", "rd.gz", "grub_cksum.vexa", "updater", "VERSION",
// "bios.ROM".
inline constexpr int kSystemPatchFileCount = 6;
inline constexpr int kSystemPatchFileSlot = 64;

// Copies the first min(size, 384) bytes of the name slots into `buf` and sets *count to
// 6. 0, or -1 when an argument is missing (logged).
int VEXASystemPatchFileGet(char *buf, int size, int *count);
