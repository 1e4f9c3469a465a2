// Staging of the system archive, the packages and the index database on a data volume.
#pragma once

#include <cstdint>

#include "updater/version_check.h"

// What the volume holds after staging ("<volume>/<name>").
inline constexpr const char *kStagedArchiveTar = "VexaUpgrade.tar";            // decompressed
inline constexpr const char *kStagedArchiveCompressed = "VexaUpgrade.tar.gz";  // moved as is
inline constexpr const char *kStagedPackages = "VexaUpgradePackages";
inline constexpr const char *kStagedIndexdb = "VexaUpgradeIndexdb.tgz";
// Present while a group install runs: staging then also fetches the tools it needs.
inline constexpr const char *kGroupInstallMarker = "/tmp/lock.grinst";
// KiB the volume must have beyond the patch's three sizes for the archive to be
// decompressed there instead of moved.
inline constexpr int64_t kStagingReserveKiB = 10240;
// Progress value (stage C) once the archive is in place.
inline constexpr int kStagingArchiveDoneProgress = 70;

// The stage C progress value while the archive is decompressed: the output so far as a
// share of `extract_kib` (the patch's "extractsize"), scaled to 0-70:
//   percent = (output_bytes / 1024) * 100 / extract_kib, value = percent * 7 / 10.
// The value never passes 70 (an archive larger than its stated size), and an unknown size
// (extract_kib 0 or less) keeps it at 0 until the archive is done.
//   (0, 1000) -> 0; (512000, 1000) -> 35; (1024000, 1000) -> 70; (4096000, 1000) -> 70;
//   (1024000, 0) -> 0.
int StagingDecompressProgress(int64_t output_bytes, int64_t extract_kib);

// Moves or decompresses the system archive and moves packages and index database onto
// the volume. 0 or -1.
int StageSystemArchive(const char *patch_dir, const char *volume, const PatchVersionRecord *rec,
                       int decompress);

// Removes everything a staging puts on `volume` (archive of either kind, packages, index
// database), each failure logged: the run that staged them is ending without its update.
void UnstageSystemArchive(const char *volume);
