// The Windows-network name and membership kind from the file-sharing configuration.
#include <strings.h>

#include <cstdio>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/win.h"

namespace {
constexpr const char *kModule = "win_query";

}  // namespace

// Fills `name` and `is_domain` from [global]; `is_running` may be null. On failure the result is
// -1 and none of the three is written.
int WINIQuery1(char *name, int size, int *is_domain, int *is_running) {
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
        // A negative `got` keeps the error of the section reader; from 0 up the read worked and
        // only the key is missing.
        if (got >= 0) VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    // With "ads" the name comes from "realm"; "domain" also counts as a domain, but its name is in
    // "workgroup" like that of "user".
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
    // This tells what the "runsamba" setting says, not whether a process is alive.
    if (is_running != nullptr) *is_running = VLIBCFileCheckKeyValue(kInfoConfPath, "runsamba", "yes", 0);
    return 0;
}
