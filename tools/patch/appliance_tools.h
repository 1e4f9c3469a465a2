// Where the built appliance tools are, and where the appliance image installs them.
//
// The paths of the built programs are fixed when the build is configured (in
// appliance_tools.cpp alone, so that no other object file depends on where the build tree
// lives); building vexa_patch builds the tools too, so a test linked with it can run or
// install them.
#pragma once

namespace vexa_patch {

struct ApplianceTool {
    const char *installedAs;  // path inside the appliance (its /bin and /sbin lead into /usr)
    const char *builtAt;      // path of the built program on this machine
};

extern const ApplianceTool kApplianceTools[4];

}  // namespace vexa_patch
