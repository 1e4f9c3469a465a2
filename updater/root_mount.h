// The system partition on the data disks mounted at "/tmpRoot" and unmounted again: used
// by the on-disk check, the analysis of a network install and the system-migration copy.
#pragma once

#include "updater/fs_info.h"

inline constexpr const char *kRootMountPoint = "/tmpRoot";

// Mounts `device` at `mount_point` (an absolute path, created when missing) with
// "/bin/mount". 0 when the device is mounted there, also when it already was (it is not
// mounted twice); otherwise the non-zero exit status of the failing command (-1 when it
// could not be started or was ended by a signal).
int MountRootPartition(const char *device, const char *mount_point);
// Same, but looks the mount point up in the mount table at `mounts`.
int MountRootPartitionIn(const char *mounts, const char *device, const char *mount_point);

// "/bin/umount -f <mount point>"; the exit status (0-255, -1 when it could not be started
// or was ended by a signal).
int UnmountForce(const char *mount_point);
