#include "platform/share.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/win.h"

// The names of the shared folders.
int VEXAShareEnum(VLIBSzList **list) {
    static constexpr const char *kModule = "share_enum";
    if (list == nullptr || *list == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    struct stat st;
    if (::stat(kShareDbPath, &st) != 0 && errno == ENOENT) return (*list)->count;
    return VLIBCFileEnumSection(kShareDbPath, list);
}

// The recycle bin of one shared folder.
namespace {
int SetInDatabase(const char *share, const char *wanted) {
    static constexpr const char *kModule = "share_recycle_status_set";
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
    static constexpr const char *kModule = "share_recycle_status_set";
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

// From the one recycle-bin switch of old releases to a recycle bin per shared folder.
namespace {
constexpr const char *kOldKey = "cifs_recycle_bin_enabled";

int SwitchAllOn() {
    static constexpr const char *kModule = "share_recycle_bin_upgrade";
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
    static constexpr const char *kModule = "share_recycle_bin_upgrade";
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
