/*
 * Reads the "UTC" key of the clock file and reports 1 for "true" in any letter case, 0 for other
 * values, and -1 when it cannot be read.
 */
#include <strings.h>
#include <syslog.h>

#include "corelib/file_kv.h"
#include "platform/time_zone.h"

int VEXAZoneIsDayLightSaving(int *utc) {
    static constexpr const char *kFunc = "VEXAZoneIsDayLightSaving";
    if (utc == nullptr) {
        syslog(LOG_ERR, "%s: parameter error", kFunc);
        return -1;
    }
    char value[64];
    if (VLIBCFileGetKeyValue(kClockPath, "UTC", value, sizeof value, 0) <= 0) {
        syslog(LOG_ERR, "%s: fail to get UTC", kFunc);
        return -1;
    }
    *utc = ::strcasecmp(value, "true") == 0 ? 1 : 0;
    return 0;
}
