// The recycle bin of one shared folder.
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "platform/share.h"
#include "platform/win.h"

namespace {
constexpr const char *kModule = "share_recycle_status_set";

int SetInDatabase(const char *share, const char *wanted) {
    char now[16] = "";
    if (VLIBCFileGetSectionValue(kShareDbPath, share, kShareRecycleBinKey, now, sizeof now) != 0) {
        // A share without the key has no recycle bin; a missing share is an error.
        if (VLIBCErrGet() != vlibc::kErrNotFound) return -1;
        std::strcpy(now, "no");
    }
    if (std::strcmp(now, wanted) == 0) return 0;
    if (VLIBCFileSetSectionValue(kShareDbPath, share, kShareRecycleBinKey, wanted, "%s=%s\n") != 0) {
        VLOG_ERR("Failed to save share [%s] [0x%04X]", share, VLIBCErrGet());
        return -1;
    }
    return 0;
}
}  // namespace

int VEXAShareRecycleStatusSet(const char *share, int on) {
    if (share == nullptr || share[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const char *wanted = on ? "yes" : "no";
    if (std::strcmp(share, kShareHome) == 0)
        return VLIBCINFOSetKeyValue("enable_homeshare_recyclebin", wanted);
    // The share database is part of the file-sharing configuration and shares its lock.
    if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) return -1;
    const int ret = SetInDatabase(share, wanted);
    (void)VLIBCFileUnlock(kLockSmb);  // the result of the change is what counts
    return ret;
}
