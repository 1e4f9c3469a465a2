// The boot loader steps of an update run: the patch's own boot-loader script, and the
// factory partition's boot loader and startup script.
#pragma once

inline constexpr const char *kBootLoaderFile = "VexaBootLoader.efi";  // into "EFI/boot/"
inline constexpr const char *kStartupScriptFile = "startup.nsh";      // into the top folder
inline constexpr const char *kFactoryDevice = "/dev/vexaboot1";
// A running build up to this one gets the bundle's boot files.
inline constexpr long kBootLoaderLastOldBuild = 2215;

// Runs "uboot_do_upd.sh" of the current directory (the patch) with /bin/sh when the patch
// carries one. 0 also when the script is missing or exits non-zero; -1 only when no shell
// could be started.
int VEXARedBootUpdCheckAndApply();

// Copies the bundle's boot loader (into "EFI/boot/") and startup script onto the factory
// partition when the running build is up to kBootLoaderLastOldBuild: 1 when the loader
// was copied, plus 2 when the startup script was; 0 when nothing was. Failures are only
// logged.
int VEXABootLoaderUpdate();
