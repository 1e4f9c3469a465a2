// Moving the file-sharing service to a workgroup.
//
// The change is made in the files only; the file-sharing service reads them when it
// starts next (the migrations that call this run before the services start).
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/file_section.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/nss.h"
#include "platform/win.h"

namespace {
constexpr const char *kModule = "win_join";

// The workgroup becomes a value of smb.conf: one line, no section syntax.
bool GoodName(const char (&name)[64]) {
    const size_t len = strnlen(name, sizeof name);
    return len > 0 && len < sizeof name && std::strpbrk(name, "\n\r[]") == nullptr;
}

// [global] with security=user and the workgroup; with `clear` the old domain's keys go.
int WriteWorkgroup(const VEXA_WIN_JOIN &join) {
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
