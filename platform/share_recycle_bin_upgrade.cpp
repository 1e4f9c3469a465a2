// From the one recycle-bin switch of old releases to a recycle bin per shared folder.
#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/share.h"

namespace {
constexpr const char *kModule = "share_recycle_bin_upgrade";
constexpr const char *kOldKey = "cifs_recycle_bin_enabled";

int SwitchAllOn() {
    vlibc::SzListOwner shares(1024);
    if (!shares) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VEXAShareEnum(shares.addr()) < 0) {
        VLOG_ERR("Failed to list the shares [0x%04X]", VLIBCErrGet());
        return -1;
    }
    if (VEXAShareRecycleStatusSet(kShareHome, 1) != 0) return -1;
    for (int i = 0; i < shares.get()->count; ++i) {
        const char *name = VLIBCSzListGet(shares.get(), i);
        if (VEXAShareRecycleStatusSet(name, 1) != 0) {
            VLOG_ERR("Failed to enable the recycle bin of share [%s] [0x%04X]", name, VLIBCErrGet());
            return -1;
        }
    }
    return 0;
}
}  // namespace

int VEXAShareRecycleBinUpgrade() {
    if (VLIBCFileCheckKeyValue(kInfoConfPath, kOldKey, "yes", 0) == 1 && SwitchAllOn() != 0) return -1;
    // The old key has served its purpose whatever it said; a key already gone is fine.
    if (VLIBCFileLock(kLockVexainfo | kFileLockExclusive, kInfoLockWaitSec) == 0) {
        (void)VLIBCFileRemoveKey(kInfoConfPath, kOldKey);
        (void)VLIBCFileUnlock(kLockVexainfo);
    } else {
        VLOG_ERR("Failed to lock %s to remove %s [0x%04X]", kInfoConfPath, kOldKey, VLIBCErrGet());
    }
    return 0;
}
