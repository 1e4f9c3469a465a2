// The BIOS step of an update run: which image the board needs, and placing it on the boot
// partition with the RC-power change that goes with it.
#pragma once

inline constexpr const char *kBiosRom = "bios.ROM";       // first revision; name on the partition
inline constexpr const char *kBiosRomR2 = "bios_r2.ROM";  // revision "r2"
inline constexpr const char *kRcPowerMarker = "/var/.updater_enable_rcpower";
inline constexpr const char *kRcPowerConf = "/etc/vexainfo.conf";

// Picks the image for the board's revision ("bios_r2.ROM" for "r2", else "bios.ROM") and
// installs it when the running build asks for it. -1 failure, 1 BIOS placed or current,
// other: nothing applied.
int VEXABiosUpdate();
// Whether this process has put a new BIOS image on the boot partition: the rollback then
// removes it even when it cannot set RC power back.
bool VEXABiosImagePlaced();

// Copies `rom` (a file of the patch directory, the current directory) onto the boot
// partition as "bios.ROM", then switches RC power on (command 0x5500) and leaves the
// marker when the user has it off ("enableRCPower" is "no") and the power-control query
// does not answer 2. Unlocks and locks the boot partition itself.
// Returns 1 when the image was copied; 0 when the boot partition could not be unlocked;
// -1 when no shell could run the copy or the copy was ended by a signal; otherwise the
// copy's exit status times 256 (as system() reports it: the run reads it as "nothing
// applied"). A failed copy leaves no "bios.ROM" on the partition.
int VEXABiosInstall(const char *rom, const char *revision);
