// The recorded domain membership, and the domain administrators' rights that go with it.
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/win.h"

namespace {
// All log and error lines of this file go out under this name.
constexpr const char *kModule = "win_domain_joined_set";

// Adds @"<DOMAIN>\domain admins" to "admin users" of [global], unless it is listed already.
int AddDomainAdmins() {
    // WINIQuery1 fills this with the realm when security is "ads" and with the workgroup
    // otherwise; it runs before the lock below is taken.
    char domain[64];
    int is_domain = 0;
    if (WINIQuery1(domain, sizeof domain, &is_domain, nullptr) != 0) return -1;
    // For the name CORP this gives @"CORP\domain admins". In smb.conf the @ marks a group, and the
    // quotes hold together a name that contains a space.
    const std::string group = "@\"" + std::string(domain) + "\\domain admins\"";
    // One exclusive lock spans the read and the write, so a change by another lock holder cannot
    // fall between them and be overwritten.
    if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) return -1;
    int ret = -1;
    vlibc::SzHashOwner global(2048);
    if (!global) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
    } else if (VLIBCFileGetSection(kSmbConfPath, kSmbGlobalSection, global.addr()) > 0) {
        const char *old = VLIBCSzHashGetValue(global.get(), "admin users");
        std::string admins = old != nullptr ? old : "";
        // Already listed counts as success without a write, so repeated calls do not pile up
        // copies.
        if (admins.find(group) != std::string::npos) {
            ret = 0;
        } else {
            // "admin" becomes admin,@"CORP\domain admins"; an empty list takes the group without a
            // leading comma.
            admins += admins.empty() ? group : "," + group;
            if (VLIBCSzHashSetValue(global.addr(), "admin users", admins.c_str()) < 0)
                VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            else if (VLIBCFileSetSection(kSmbConfPath, kSmbGlobalSection, kSmbGlobalSection, global.get(),
                                         kSmbPairFormat) == 1)
                ret = 0;
        }
    }
    (void)VLIBCFileUnlock(kLockSmb);  // the result of the write is what counts
    return ret;
}
}  // namespace

// The flag is written first and stays "yes" if adding the group then fails; with joined 0,
// smb.conf is not touched.
int VEXAWinDomainJoinedSet(int joined) {
    if (VLIBCINFOSetKeyValue("domainjoined", joined ? "yes" : "no") != 0) {
        VLOG_ERR("Failed to set domainjoined [0x%04X]", VLIBCErrGet());
        return -1;
    }
    if (joined && AddDomainAdmins() != 0) {
        VLOG_ERR("Failed to add the domain administrators to the administrators [0x%04X]", VLIBCErrGet());
        return -1;
    }
    return 0;
}
