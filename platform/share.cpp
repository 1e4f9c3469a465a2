#include "platform/share.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

// One share of the database as the walk found it: its pairs with the recycle bin on, or
// the code that makes it fail.
struct ShareChange {
    std::string name;
    int code = 0;             // the share cannot be switched on (0x2200 empty or missing)
    bool change = false;      // its recycle bin is off: `hash` holds the section with it on
    vlibc::SzHashOwner hash;  // as the one-share setter would write it
};

// Writes the collected changes with one rewrite of the database, under its lock. 0 or -1.
int WriteChanges(std::vector<ShareChange> &changes) {
    static constexpr const char *kModule = "share_recycle_status_set";
    std::unordered_map<std::string, const VLIBSzHash *> sections;
    for (const ShareChange &c : changes)
        if (c.change) sections.emplace(c.name, c.hash.get());
    if (sections.empty()) return 0;
    if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) return -1;
    const int written = vlibc::SetSections(kShareDbPath, sections, "%s=%s\n");
    (void)VLIBCFileUnlock(kLockSmb);  // the result of the change is what counts
    if (written != static_cast<int>(sections.size())) {
        if (written >= 0) VLIBC_SET_ERR(vlibc::kErrNotFound);
        for (const ShareChange &c : changes) {
            if (!c.change) continue;
            VLOG_ERR("Failed to save share [%s] [0x%04X]", c.name.c_str(), VLIBCErrGet());
            return -1;
        }
    }
    return 0;
}

int SwitchAllOn() {
    static constexpr const char *kModule = "share_recycle_bin_upgrade";
    // The database is read once and rewritten once for all its shares, instead of read and
    // rewritten for each share.
    std::vector<ShareChange> changes;
    struct stat st;
    if (!(::stat(kShareDbPath, &st) != 0 && errno == ENOENT)) {
        if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) {
            VLOG_ERR("Failed to list the shares [0x%04X]", VLIBCErrGet());
            return -1;
        }
        std::unordered_set<std::string> from_comments;
        const int walked = vlibc::ForEachSection(
            kShareDbPath,
            [&](const char *name, VLIBSzHash **hash, int got) {
                ShareChange c;
                c.name = name;
                if (c.name == kShareHome) {
                    // Its recycle bin is a setting of its own (below), not a database entry.
                } else if (got < 0) {
                    c.code = VLIBCErrGet();
                } else if (got == 0) {
                    c.code = vlibc::kErrSectionEmpty;
                } else {
                    // The value as the one-share setter reads it: into 16 bytes.
                    const char *now = VLIBCSzHashGetValue(*hash, kShareRecycleBinKey);
                    const std::string value = now != nullptr ? std::string(now).substr(0, 15) : "no";
                    if (value != "yes") {
                        c.change = true;
                        c.hash.reset(std::exchange(*hash, nullptr));
                        // Comment lines stay where they are; they are not written back as entries.
                        for (const std::string &k : from_comments)
                            (void)VLIBCSzHashRemoveKey(c.hash.get(), k.c_str());
                        if (VLIBCSzHashSetValue(c.hash.addr(), kShareRecycleBinKey, "yes") < 0)
                            c.code = vlibc::kErrOutOfMemory;
                    }
                }
                changes.push_back(std::move(c));
                return 0;
            },
            &from_comments);
        const int code = VLIBCErrGet();
        (void)VLIBCFileUnlock(kLockSmb);  // the shares are read
        if (walked < 0) {
            VLOG_ERR("Failed to list the shares [0x%04X]", code);
            return -1;
        }
    }
    if (VEXAShareRecycleStatusSet(kShareHome, 1) != 0) return -1;
    for (size_t i = 0; i < changes.size(); ++i) {
        ShareChange &c = changes[i];
        int code = c.code;
        if (code == 0 && c.name == kShareHome) {
            if (VEXAShareRecycleStatusSet(kShareHome, 1) == 0) continue;
            code = VLIBCErrGet();
        }
        if (code == 0) continue;
        // The shares before this one are switched on, as they would be one by one.
        std::vector<ShareChange> before(std::make_move_iterator(changes.begin()),
                                        std::make_move_iterator(changes.begin() + static_cast<long>(i)));
        if (WriteChanges(before) == 0) VLIBCErrSet(code, kModule, __LINE__);
        VLOG_ERR("Failed to enable the recycle bin of share [%s] [0x%04X]", c.name.c_str(), VLIBCErrGet());
        return -1;
    }
    for (const ShareChange &c : changes) {
        if (!c.change) continue;
        if (WriteChanges(changes) != 0) {
            VLOG_ERR("Failed to enable the recycle bin of share [%s] [0x%04X]", c.name.c_str(),
                     VLIBCErrGet());
            return -1;
        }
        break;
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
