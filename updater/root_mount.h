// Access to the system installed on the disks: the system partition mounted at
// "/tmpRoot", and the on-disk version check of a network install.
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

// The system partition: "/dev/md0" with RAID, else "/dev/sda1". 0, or -1 for a missing
// buffer or size.
int VEXADiskSysDevicePathGet(char *buf, int size);

// Whether the appliance supports RAID: the first output line of
// "/bin/get_key_value /etc.defaults/vexainfo.conf supportraid" starts with "yes". Asked
// once per process; the answer is remembered.
bool VEXAConfSupportRaid();

// The -d run: compares the patch in `patch_dir` with the system on the disks. Needs a
// network install (no "/initrd"), else -1. Result: 0 accepted (also when the disk has no
// readable system), 5 mount failed, 7 or 9 patch unreadable, 13 or 10 refused.
int UpdateCheckOnDiskVersion(const char *patch_dir, int network_install);
