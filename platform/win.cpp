#include "platform/win.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/nss.h"

// The Windows-network name and membership kind from the file-sharing configuration.
int WINIQuery1(char *name, int size, int *is_domain, int *is_running) {
    static constexpr const char *kModule = "win_query";
    if (name == nullptr || size < 1 || is_domain == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzHashOwner global(1024);
    if (!global) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    const int got = VLIBCFileGetSection(kSmbConfPath, kSmbGlobalSection, global.addr());
    const char *security = got > 0 ? VLIBCSzHashGetValue(global.get(), "security") : nullptr;
    if (security == nullptr) {
        VLOG_ERR("key [security] not found or error!!");
        if (got >= 0) VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    const bool ads = strcasecmp(security, "ads") == 0;
    const char *key = ads ? "realm" : "workgroup";
    const char *value = VLIBCSzHashGetValue(global.get(), key);
    if (value == nullptr) {
        VLOG_ERR("key [%s] not found or error!!", key);
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    std::snprintf(name, static_cast<size_t>(size), "%s", value);
    *is_domain = ads || strcasecmp(security, "domain") == 0 ? 1 : 0;
    if (is_running != nullptr) *is_running = VLIBCFileCheckKeyValue(kInfoConfPath, "runsamba", "yes", 0);
    return 0;
}

// Moving the file-sharing service to a workgroup.
//
// The change is made in the files only; the file-sharing service reads them when it
// starts next (the migrations that call this run before the services start).
namespace {
// The workgroup becomes a value of smb.conf: one line, no section syntax.
bool GoodName(const char (&name)[64]) {
    const size_t len = strnlen(name, sizeof name);
    return len > 0 && len < sizeof name && std::strpbrk(name, "\n\r[]") == nullptr;
}

// [global] with security=user and the workgroup; with `clear` the old domain's keys go.
int WriteWorkgroup(const VEXA_WIN_JOIN &join) {
    static constexpr const char *kModule = "win_join";
    vlibc::SzHashOwner global(2048);
    if (!global) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VLIBCFileGetSection(kSmbConfPath, kSmbGlobalSection, global.addr()) < 1) {
        VLOG_ERR("Failed to read [%s] of %s", kSmbGlobalSection, kSmbConfPath);
        return -1;
    }
    if (VLIBCSzHashSetValue(global.addr(), "security", "user") < 0 ||
        VLIBCSzHashSetValue(global.addr(), "workgroup", join.name) < 0) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (join.clear) {
        (void)VLIBCSzHashRemoveKey(global.get(), "realm");  // absent keys are fine
        (void)VLIBCSzHashRemoveKey(global.get(), "password server");
    }
    if (VLIBCFileSetSection(kSmbConfPath, kSmbGlobalSection, kSmbGlobalSection, global.get(),
                            kSmbPairFormat) != 1) {
        VLOG_ERR("Failed to write [%s] of %s", kSmbGlobalSection, kSmbConfPath);
        return -1;
    }
    return 0;
}
}  // namespace

int VEXAWinJoin1(const VEXA_WIN_JOIN *join) {
    static constexpr const char *kModule = "win_join";
    if (join == nullptr || !GoodName(join->name)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (join->kind != kWinJoinWorkgroup) {
        VLOG_ERR("Joining a domain is not offered on this system");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) {
        VLOG_ERR("Failed to lock %s [0x%04X]", kSmbConfPath, VLIBCErrGet());
        return -1;
    }
    const int written = WriteWorkgroup(*join);
    (void)VLIBCFileUnlock(kLockSmb);  // the result of the write is what counts
    if (written != 0) return -1;
    if (join->clear) {
        // The domain's users and groups no longer resolve once the domain is left.
        for (const char *db : kNssDatabases) {
            if (VEXALdapNssSet(db, "winbind", 0) != 0) {
                VLOG_ERR("Failed to remove winbind from %s of %s", db, kNssConfPath);
                return -1;
            }
        }
    }
    return 0;
}

// The recorded domain membership, and the domain administrators' rights that go with it.
namespace {
// Adds @"<DOMAIN>\domain admins" to "admin users" of [global], unless it is listed already.
int AddDomainAdmins() {
    static constexpr const char *kModule = "win_domain_joined_set";
    char domain[64];
    int is_domain = 0;
    if (WINIQuery1(domain, sizeof domain, &is_domain, nullptr) != 0) return -1;
    const std::string group = "@\"" + std::string(domain) + "\\domain admins\"";
    if (VLIBCFileLock(kLockSmb | kFileLockExclusive, kSmbLockWaitSec) != 0) return -1;
    int ret = -1;
    vlibc::SzHashOwner global(2048);
    if (!global) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
    } else if (VLIBCFileGetSection(kSmbConfPath, kSmbGlobalSection, global.addr()) > 0) {
        const char *old = VLIBCSzHashGetValue(global.get(), "admin users");
        std::string admins = old != nullptr ? old : "";
        if (admins.find(group) != std::string::npos) {
            ret = 0;
        } else {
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

int VEXAWinDomainJoinedSet(int joined) {
    static constexpr const char *kModule = "win_domain_joined_set";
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
