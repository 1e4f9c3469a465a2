#include "corelib/info_kv.h"

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"

namespace {
constexpr const char *kModule = "info_set_key_value";
}

int VLIBCINFOSetKeyValue(const char *key, const char *value) {
    if (key == nullptr || value == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (VLIBCFileLock(kLockVexainfo | kFileLockExclusive, kInfoLockWaitSec) != 0) return -1;
    const int set = VLIBCFileSetKeyValue(kInfoConfPath, key, value, "%s=\"%s\"\n");
    // The write's result is what the caller needs; a failed release cannot undo it, and the
    // lock is dropped with the process at the latest.
    (void)VLIBCFileUnlock(kLockVexainfo);
    return set == 1 ? 0 : -1;
}
