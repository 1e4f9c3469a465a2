// The EuP switches: low standby power unless something must be able to wake the appliance.
#include <cstdio>
#include <cstdlib>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/log.h"
#include "platform/power_schedule.h"

namespace {

static constexpr const char *kModule = "eup_status_modify";
constexpr const char *kNetifNumPath = "/proc/sys/kernel/vexa_internal_netif_num";
constexpr const char *kDefaultsConf = "/etc.defaults/vexainfo.conf";

// The internal network interfaces: the kernel's count when it has one above 0, else
// "maxlanport" of the defaults file, else 1.
int InternalInterfaces() {
    vlibc::UniqueFile f{std::fopen(kNetifNumPath, "re")};
    int n = 0;
    if (f && std::fscanf(f.get(), "%d", &n) == 1 && n > 0) return n;
    char value[32];
    if (VLIBCFileGetKeyValue(kDefaultsConf, "maxlanport", value, sizeof value, 0) > 0)
        return std::atoi(value);
    return 1;
}

}  // namespace

int VEXAEuPStatusModify() {
    vlibc::UniqueFd dev = VEXABoardDeviceOpen();
    if (!dev) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    const int answer = VEXAHWPowerControlQuery(dev.get());
    if (answer == 2) return 0;
    dev.reset();  // the EuP control opens the device itself
    const int interfaces = InternalInterfaces();
    if (interfaces <= 0) {
        VLIBC_SET_ERR(vlibc::kErrChild);
        return -1;
    }
    bool wake = false;
    for (int i = 0; i < interfaces && !wake; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "eth%d", i);
        wake = VEXANetWolIsEnabled(name) == 1;
    }
    if (!wake && answer != 0) {
        VEXA_POWER_SCHED_ENTRY on[kPowerSchedMaxEntries];
        const int n = VEXAAutoPowerConfGet(0, kPowerSchedMaxEntries, on);
        if (n < 0) return -1;
        for (int i = 0; i < n && !wake; ++i) wake = on[i].enabled == 1;
    }
    (void)VEXASuperioEuPControl(wake ? 0 : 1);  // logs its own failure
    return 0;
}
