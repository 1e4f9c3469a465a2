/*
 * Forgets a DDNS account in two stages: its lines in the two runtime status files go first, then
 * its section in the configuration file. A failure on a status file ends the call before the
 * configuration is touched, so the account stays configured and the call can be repeated.
 */
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_section.h"
#include "platform/ddns.h"

namespace {

constexpr const char *kModule = "ddns_config_del";

// Removes the account's line from a status file when the file exists. False after logging.
bool RemoveStatusKey(const char *file, const char *name, int line) {
    if (::access(file, F_OK) != 0) return true;
    if (VLIBCFileRemoveKey(file, name) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove key [%s] from [%s], errno = %d (VLIB ErrCode [%X])", kModule,
               line, name, file, errno, VLIBCErrGet());
        return false;
    }
    return true;
}

}  // namespace

int VEXADDNSConfigDel(const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (!RemoveStatusKey("/tmp/ddns.status", name, __LINE__)) return -1;
    if (!RemoveStatusKey("/tmp/ddns.lastupdated", name, __LINE__)) return -1;
    // Only a negative result is a failure; zero passes as success.
    return VLIBCFileRemoveSection(kDDNSConfPath, name) < 0 ? -1 : 0;
}
