/*
 * Tells whether wake-on-LAN is on for one interface: the factory settings must have support_wol as
 * yes, and the interface's own entry in the live settings must be something other than d.
 */
#include <cstdio>
#include <string_view>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "platform/power_schedule.h"

namespace {
static constexpr const char *kModule = "net_wol_is_enabled";
constexpr const char *kDefaultsConf = "/etc.defaults/vexainfo.conf";
}  // namespace

int VEXANetWolIsEnabled(const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    if (VLIBCFileCheckKeyValue(kDefaultsConf, "support_wol", "yes", 0) != 1) return 0;
    char key[64];
    std::snprintf(key, sizeof key, "%s%s", name, "_wol_options");
    char value[32];
    // For eth0 the key is eth0_wol_options; no value counts as off.
    if (VLIBCFileGetKeyValue("/etc/vexainfo.conf", key, value, sizeof value, 0) <= 0) return 0;
    return std::string_view(value) != "d" ? 1 : 0;
}
