// Which device holds the installed system, and whether the appliance supports RAID.
#include "updater/system_partition.h"

#include <cstdio>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/log.h"

// snprintf cuts a path that does not fit and the result is still 0, so a caller needs at least 10
// bytes to hold "/dev/sda1" with its terminator.
int VEXADiskSysDevicePathGet(char *buf, int size) {
    static constexpr const char *kModule = "disk_sys_device_path_get";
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

bool VEXAConfSupportRaid() {
    static constexpr const char *kModule = "conf_support_raid";
    static int answer = -1;  // -1 not asked yet
    if (answer >= 0) return answer == 1;

    static constexpr const char *kCmd = "/bin/get_key_value /etc.defaults/vexainfo.conf supportraid";
    // Set before the command starts, so a failed popen is remembered as "no" and later calls do
    // not try again.
    answer = 0;
    vlibc::UniquePipe pipe(::popen(kCmd, "re"));
    if (!pipe) {
        VLOG_ERR("Failed to popen cmd = '%s', errno=%m", kCmd);
        return false;
    }
    char line[8] = {};
    // No output leaves the answer at 0. Comparing three characters lets "yes" match with its
    // newline still attached.
    if (std::fgets(line, sizeof line, pipe.get()) && std::strncmp(line, "yes", 3) == 0) answer = 1;
    return answer == 1;
}
