// Which device holds the installed system: "/dev/md0" on appliances with RAID support,
// otherwise the first partition of the first disk.
#pragma once

// The system partition: "/dev/md0" with RAID, else "/dev/sda1". 0, or -1 for a missing
// buffer or size (logged under the module disk_sys_device_path_get).
int VEXADiskSysDevicePathGet(char *buf, int size);

// Whether the appliance supports RAID: the first output line of
// "/bin/get_key_value /etc.defaults/vexainfo.conf supportraid" starts with "yes". Asked
// once per process; the answer is remembered (logged under the module conf_support_raid).
bool VEXAConfSupportRaid();
