/*
 * Pairs each appliance tool's installed path with the build path fixed by a VEXA_TOOL macro.
 */
#include "tools/patch/appliance_tools.h"

namespace vexa_patch {

const ApplianceTool kApplianceTools[4] = {
    {"/usr/bin/get_key_value", VEXA_TOOL_GET_KEY_VALUE},
    {"/usr/bin/cksum", VEXA_TOOL_CKSUM},
    {"/usr/sbin/sfdisk", VEXA_TOOL_SFDISK},
    {"/usr/bin/ps", VEXA_TOOL_PS},
};

}  // namespace vexa_patch
