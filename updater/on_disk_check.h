// The -d run: is the patch newer than (or as new as) the system installed on the disks?
#pragma once

// Compares the patch in `patch_dir` with the system on the disks, mounted at "/tmpRoot"
// for the check and unmounted afterwards. Needs a network install (no "/initrd"), else -1.
// Result: 0 accepted (also when the disk has no readable system), 5 mount failed, 7 or 9
// patch unreadable, 13 or 10 refused.
int UpdateCheckOnDiskVersion(const char *patch_dir, int network_install);
