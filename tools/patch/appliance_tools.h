// Where the built appliance tools are, and where the appliance image installs them.
//
// The paths of the built programs are fixed when the build is configured; building
// vexa_patch builds the tools too, so a test linked with it can run or install them.
#pragma once

namespace vexa_patch {

struct ApplianceTool {
    const char *installedAs;  // path inside the appliance (its /bin and /sbin lead into /usr)
    const char *builtAt;      // path of the built program on this machine
};

inline constexpr ApplianceTool kApplianceTools[] = {
    {"/usr/bin/get_key_value", VEXA_TOOL_GET_KEY_VALUE},
    {"/usr/bin/cksum", VEXA_TOOL_CKSUM},
    {"/usr/sbin/sfdisk", VEXA_TOOL_SFDISK},
    {"/usr/bin/ps", VEXA_TOOL_PS},
};

}  // namespace vexa_patch
