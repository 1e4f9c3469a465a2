// The BIOS step of an update run: which image the board needs, and placing it on the boot
// partition with the RC-power change that goes with it.
#pragma once

inline constexpr const char *kBiosRom = "bios.ROM";       // first revision; name on the partition
inline constexpr const char *kBiosRomR2 = "bios_r2.ROM";  // revision "r2"
inline constexpr const char *kRcPowerMarker = "/var/.updater_enable_rcpower";
inline constexpr const char *kRcPowerConf = "/etc/vexainfo.conf";

// What VEXABiosUpdate decides on this appliance, with the patch directory as the current
// directory, before it does anything: one rule for the update and for a preview of it.
enum class BiosStep {
    kR2ImageMissing,  // an "r2" board and no "bios_r2.ROM": the update fails (-1)
    kNoImage,         // the patch carries no image for the board: nothing applied
    kNoBuildNumber,   // the running build cannot be read: nothing applied
    kNoModel,         // the model cannot be read: nothing applied
    kInstall,         // the image is placed on the boot partition
    kNotNeeded,       // a model with its own rule, on a build newer than it: nothing applied
    kUpToDate,        // every other model on a newer build: reported as current (1)
};
struct BiosDecision {
    BiosStep step = BiosStep::kNoImage;
    const char *rom = nullptr;  // kBiosRom or kBiosRomR2
    char revision[4] = {};
    bool noRevision = false;  // the revision file is missing: first revision assumed
    long build = 0;
    char model[32] = {};
};
BiosDecision VEXABiosDecide();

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
