/*
 * Picks the device path by the RAID answer: "/dev/md0" with support, "/dev/sda1" without.
 */
#include <cstdio>

#include "corelib/log.h"
#include "updater/system_partition.h"

namespace {
constexpr const char *kModule = "disk_sys_device_path_get";
}

int VEXADiskSysDevicePathGet(char *buf, int size) {
    // A negative size must stop here: cast to size_t it would become a huge bound.
    if (!buf || size <= 0) {
        VLOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (VEXAConfSupportRaid())
        std::snprintf(buf, static_cast<size_t>(size), "%s", "/dev/md0");
    else
        std::snprintf(buf, static_cast<size_t>(size), "%s/%sa1", "/dev", "sd");
    return 0;
}
