#include <syslog.h>

#include <cstdio>

#include "corelib/file_kv.h"
#include "platform/ddns.h"

namespace {
constexpr const char *kModule = "ddns_ip_get";
}

int VEXADDNSIpGet(const char *key, char *out, int size) {
    if (key != nullptr && out != nullptr && size > 0 &&
        VLIBCFileGetKeyValue("/tmp/ddns.info", key, out, size, 0) > 0)
        return 1;
    syslog(LOG_ERR, "%s(%s:%d): Get [%s] IP failed\n", "VEXADDNSIpGet", kModule, __LINE__,
           key ? key : "(null)");
    // Callers that ignore the result still get a terminated string, complete from 8 bytes up.
    if (out != nullptr && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", "0.0.0.0");
    return 0;
}
