// The analysis step of an update run: may this patch be applied to this appliance?
#pragma once

#include "updater/version_check.h"

// The analysis step of an update run: reads the patch record from `patch_dir` (null means
// the current directory), checks room on the system partition, the running system's
// version and model, room on a data volume and, on a network install, the system on disk.
// Returns 0 when the patch may be applied, else a result code (5..20).
[[nodiscard]] int AnalyzePatch(int network_install, PatchVersionRecord *rec, const char *patch_dir = nullptr);
