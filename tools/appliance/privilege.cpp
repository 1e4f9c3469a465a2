/*
 * Checks whether this process can build an appliance and reports what stands in the way. The
 * capability and user namespace checks add their findings to one list. The loop device is probed
 * only if that list is empty, and an empty result means nothing was found missing.
 */
#include "tools/appliance/privilege.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace appliance {

std::string MissingPrivilege() {
    std::string missing;
    struct __user_cap_header_struct header {
        _LINUX_CAPABILITY_VERSION_3, 0
    };
    // Version 3 of the capability interface fills two 32-bit words per set, so the kernel writes
    // two elements here.
    struct __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        missing = "capabilities unreadable";
    } else {
        for (int cap : {CAP_SYS_ADMIN, CAP_MKNOD, CAP_SYS_CHROOT}) {
            // Capability 21, for example, is bit 21 of word 0.
            if (!(data[cap / 32].effective & (1u << (cap % 32)))) {
                if (!missing.empty()) missing += ", ";
                missing += cap == CAP_SYS_ADMIN ? "CAP_SYS_ADMIN"
                           : cap == CAP_MKNOD   ? "CAP_MKNOD"
                                                : "CAP_SYS_CHROOT";
                missing += " missing";
            }
        }
    }
    // Capabilities inside a user namespace do not reach loop devices or ext2 mounts.
    std::ifstream uid_map("/proc/self/uid_map");
    std::string inside, outside, count;
    // The initial namespace maps the whole uid range onto itself, "0 0 4294967295"; an unreadable
    // map adds no finding.
    if (uid_map >> inside >> outside >> count &&
        !(inside == "0" && outside == "0" && count == "4294967295")) {
        if (!missing.empty()) missing += ", ";
        missing += "in a user namespace";
    }
    if (missing.empty() && access("/dev/loop-control", R_OK | W_OK) != 0)
        missing = std::string("/dev/loop-control: ") + std::strerror(errno);
    if (missing.empty()) return {};
    return "virtual appliance needs real root (euid " + std::to_string(geteuid()) + ", " + missing + ")";
}

bool InCi() {
    const char *ci = getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace appliance
