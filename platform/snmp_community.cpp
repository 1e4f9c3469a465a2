/*
 * Tries the settings files in order and copies the chosen community only once its whole length is
 * known to fit, so a failure leaves the buffer untouched.
 */
#include "platform/snmp_community.h"

#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/info_kv.h"

namespace {

constexpr const char *kModule = "snmp_community";

bool Usable(const char *text) { return text[0] != '\0' && std::strpbrk(text, " \t\r\n") == nullptr; }

}  // namespace

int VEXASnmpLocalCommunityGet(char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char value[256] = "";
    const char *chosen = kSnmpLocalCommunityDefault;
    for (const char *file : {kInfoConfPath, kInfoDefaultsConfPath}) {
        if (VLIBCFileGetKeyValue(file, kSnmpLocalCommunityKey, value, sizeof value, 0) > 0 && Usable(value)) {
            // This points into value, so the loop must stop before another read overwrites it.
            chosen = value;
            break;
        }
    }
    // The terminator counts: "kplw" needs a size of 5.
    if (std::strlen(chosen) + 1 > static_cast<size_t>(size)) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    std::snprintf(buf, static_cast<size_t>(size), "%s", chosen);
    return 0;
}
