// The analysis step of an update run: may this patch be applied to this appliance?
#pragma once

#include "updater/patch_manifest.h"
#include "updater/version_check.h"

// The result of a patch that fails its manifest check (the front end's "error_patch").
inline constexpr int kResultPatchManifest = 33;

// The first step of the analysis: a patch that carries a manifest, or any patch once
// trusted keys are installed in `keys_dir`, must pass patch_manifest::CheckPatch. A patch
// without a manifest on an appliance without keys passes untouched and unlogged. Returns
// 0, or kResultPatchManifest after logging the reason to the system log and the update log
// ("The patch was refused: <reason>").
[[nodiscard]] int CheckPatchManifest(const char *patch_dir,
                                     const char *keys_dir = patch_manifest::kTrustedKeysDir);

// The analysis step of an update run: checks the patch's manifest (CheckPatchManifest),
// reads the patch record from `patch_dir` (null means the current directory), checks room on the system
// partition, the running system's version and model, room on a data volume and, on a network install, the
// system on disk. Returns 0 when the patch may be applied, else a result code (5..20, 33).
[[nodiscard]] int AnalyzePatch(int network_install, PatchVersionRecord *rec, const char *patch_dir = nullptr);
