/*
 * Asks the configuration once per process whether RAID is supported, by running a key reader
 * through a pipe, and answers later calls from a static.
 */
#include <cstdio>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/log.h"
#include "updater/system_partition.h"

namespace {
constexpr const char *kModule = "conf_support_raid";
}

bool VEXAConfSupportRaid() {
    static int answer = -1;  // -1 not asked yet
    if (answer >= 0) return answer == 1;

    static constexpr const char *kCmd = "/bin/get_key_value /etc.defaults/vexainfo.conf supportraid";
    // Set before popen, so a failed start or an absent key is remembered as no.
    answer = 0;
    vlibc::UniquePipe pipe(::popen(kCmd, "re"));
    if (!pipe) {
        VLOG_ERR("Failed to popen cmd = '%s', errno=%m", kCmd);
        return false;
    }
    char line[8] = {};
    if (std::fgets(line, sizeof line, pipe.get()) && std::strncmp(line, "yes", 3) == 0) answer = 1;
    return answer == 1;
}
