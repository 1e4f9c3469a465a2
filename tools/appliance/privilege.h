// Whether this process can build a virtual appliance.
#pragma once

#include <string>

namespace appliance {

// Empty when this process has what an appliance needs (real root: CAP_SYS_ADMIN and
// CAP_MKNOD in the initial user namespace, and /dev/loop-control); otherwise one line
// saying what is missing, e.g.
//   "virtual appliance needs real root (euid 1000, CAP_SYS_ADMIN missing)".
std::string MissingPrivilege();

// True when the environment variable CI is "true": there a missing privilege is a failure.
bool InCi();

}  // namespace appliance
