// File-sharing, directory-service and set-up state migrations: the "configured" mark, the
// domain membership of models without domain support, the file-sharing protocol limit,
// the system accounts of the file-sharing password file, the per-share recycle bins and
// the directory sources of the name-service switch.
#include "updater/migration/file_sharing_migration.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/nss.h"
#include "platform/share.h"
#include "platform/win.h"

namespace {

constexpr const char *kModule = "updater_lib";

constexpr const char *kSmbPasswdPath = "/usr/vexa/etc/private/smbpasswd";
// User ids up to this one belong to the system, not to people.
constexpr unsigned long kLastSystemUid = 1023;

// One file's step of UpdateSmbMaxProtocol.
int RemoveMaxProtocol(const char *file) {
    vlibc::SzHashOwner global(1024);
    if (!global) {
        VLOG_ERR("Failed to alloc hash, (%m)%s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (VLIBCFileGetSection(file, kSmbGlobalSection, global.addr()) <= 0) {
        VLOG_ERR("VLIBCFileGetSection(%s, %s) fail (%m)%s", file, kSmbGlobalSection,
                 VLIBCErrFormat().c_str());
        return -1;
    }
    if (VLIBCSzHashGetValue(global.get(), "max protocol") == nullptr) return 0;
    if (VLIBCSzHashRemoveKey(global.get(), "max protocol") == nullptr) {
        VLOG_ERR("Fail to VLIBCSzHashRemoveKey(%s) for [%s = %s]%s", "max protocol", "smb2", file,
                 VLIBCErrFormat().c_str());
        return -1;
    }
    if (VLIBCFileSetSection(file, kSmbGlobalSection, kSmbGlobalSection, global.get(), kSmbPairFormat) != 1) {
        VLOG_ERR("Fail to VLIBCFileSetSection(%s, %s) for adding 'admin users'%s", file, kSmbGlobalSection,
                 VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

// Whether a line of the password file is a system account's: "name:UID:..." with UID at
// most 1023. Comments, blank lines, lines without ':' and lines whose second field is not
// a number are kept.
//   "root:0:..." -> true;  "  guest:1023:..." -> true;  "admin:1024:..." -> false;
//   "# x:0:" -> false;  "bad:abc:..." -> false;  "odd::..." -> false
bool IsSystemAccount(const char *line) {
    const char *p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#' || *p == '\r' || *p == '\n' || *p == '\0') return false;
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) return false;
    const char *digits = colon + 1;
    const char *end = digits;
    unsigned long uid = 0;
    while (std::isdigit(static_cast<unsigned char>(*end))) {
        // Held above the limit once past it: a long run of digits never wraps to a small id.
        if (uid <= kLastSystemUid) uid = uid * 10 + static_cast<unsigned long>(*end - '0');
        ++end;
    }
    return end != digits && *end == ':' && uid <= kLastSystemUid;
}

// The part of a password-file line that may be logged: the user name, never the hashes.
std::string UserOf(const char *line) {
    const char *colon = std::strchr(line, ':');
    std::string user = colon ? std::string(line, static_cast<size_t>(colon - line)) : std::string(line);
    while (!user.empty() && (user.back() == '\n' || user.back() == '\r')) user.pop_back();
    return user;
}

}  // namespace

int MigrateSetConfigureToNo() {
    constexpr const char *kName = "MigrateSetConfigureToNo";
    if (VLIBCFileIsRegular("/.WEBINST_OK") || VLIBCFileIsRegular("/.GRINST_OK")) return 0;
    if (VLIBCINFOSetKeyValue("configured", "no") != 0) {
        VLOG_ERR("[%s] Failed to set 'configured' of /etc/vexainfo.conf to no", kName);
        return -1;
    }
    VLOG_ERR("[%s] Success to set 'configured' of /etc/vexainfo.conf to no", kName);
    return 0;
}

int MigrateCheckDomainConf() {
    constexpr const char *kName = "MigrateCheckDomainConf";
    const int supported =
        VLIBCFileCheckKeyValue(kInfoDefaultsConfPath, "supportdomain", "yes", 0) == 1 ? 1 : 0;
    char name[256];
    int enabled = 0;
    if (WINIQuery1(name, sizeof name, &enabled, nullptr) != 0) {
        VLOG_ERR("Failed to WINIQuery1.%s", VLIBCErrFormat().c_str());
        enabled = 0;
    }
    if (supported || !enabled) {
        VLOG_ERR("[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", kName, supported,
                 enabled);
        return 0;
    }
    VEXA_WIN_JOIN join;
    std::memset(&join, 0, sizeof join);
    join.kind = kWinJoinWorkgroup;
    join.clear = 1;
    std::snprintf(join.name, sizeof join.name, "%s", "WorkGroup");
    const char *outcome = "Success";
    int ret = 0;
    if (VEXAWinJoin1(&join) != 0) {
        VLOG_ERR("Failed to clear domain info, errno=%s", VLIBCErrFormat().c_str());
        outcome = "Failed";
        ret = -1;
    } else {
        // Best effort: the membership itself has changed.
        if (VEXAWinDomainJoinedSet(0) != 0)
            VLOG_ERR("set domain config fail, errno=%s", VLIBCErrFormat().c_str());
        if (VLIBCFileLock(kLockVexainfo | kFileLockExclusive, kInfoLockWaitSec) == 0) {
            (void)VLIBCFileSetKeyValue(kInfoConfPath, "enableduserhome", "no", "%s=\"%s\"\n");  // best effort
            (void)VLIBCFileUnlock(kLockVexainfo);
        }
    }
    VLOG_ERR("[%s] %s to removing config of domain", kName, outcome);
    return ret;
}

int UpdateSmbMaxProtocol() {
    // Both files are always handled.
    const int defaults = RemoveMaxProtocol(kSmbDefaultsConfPath);
    const int live = RemoveMaxProtocol(kSmbConfPath);
    return defaults < 0 || live < 0 ? -1 : 0;
}

int UpdateSmbPasswd() { return UpdateSmbPasswdIn(kSmbPasswdPath); }

int UpdateSmbPasswdIn(const char *path) {
    vlibc::UniqueFile in(std::fopen(path, "re"));
    if (!in) return -1;
    struct stat st;
    if (::fstat(fileno(in.get()), &st) != 0) {
        VLOG_ERR("stat smbpasswd failed, %m");
        return -1;
    }
    // The filtered copy replaces the file through the one rewrite recipe: a complete,
    // synced "smbpasswd.XXXXXX" beside it with the file's owner and mode, renamed over it.
    int dropped = 0;
    int count = 0;
    std::string temp;
    vlibc::FileRewrite rw;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view line, FILE *out) {
        ++count;
        if (IsSystemAccount(line.data())) {
            ++dropped;
            return vlibc::LineAction::kDrop;
        }
        // Copied byte for byte: a NUL byte inside the line must not cut off its rest and
        // its line feed. The line holds password hashes: only its user name goes to the log.
        // A failed write is logged here and judged by the stream's error state at the end.
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size())
            VLOG_ERR("fputs failed (%m) %s", UserOf(line.data()).c_str());
        return vlibc::LineAction::kReplaced;
    };
    rule.at_end = [&](FILE *out, bool) {
        // Named before the commit only where the file system has no unnamed temporary files.
        temp = rw.temp_path();
        if (std::ferror(out)) {
            VLOG_ERR("write [%s] failed (%m) %d", temp.c_str(), count);
            return vlibc::kRewriteDropped;
        }
        // Nothing to drop: the file stays as it is (the copy is removed).
        if (dropped == 0) return vlibc::kErrNotFound;
        return 0;
    };
    rule.read_error = vlibc::kErrRead;
    switch (vlibc::RewriteLinesFrom(in.get(), path, vlibc::FileOwner::Of(st), rule, &rw)) {
        case 0:
            return 0;
        case vlibc::kErrOpen:  // the start
            VLOG_ERR("mkstemp tmpfile failed, %m");
            return -1;
        case vlibc::kErrRead:
            VLOG_ERR("read smbpasswd failed (%m) %d", count);
            return -1;
        case vlibc::kErrNotFound:
            return 0;
        case vlibc::kRewriteDropped:
            return -1;
        default:  // the commit
            VLOG_ERR("write [%s] failed (%m) %d", temp.c_str(), count);
            return -1;
    }
}

int UpdateRecycleBinConf() {
    if (VEXAShareRecycleBinUpgrade() != 0) {
        VLOG_ERR("Upgrade recycle bin conf failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

int UpdateNsswitchConf() {
    if (VLIBCFileCheckKeyValue(kInfoConfPath, "ldapbinded", "yes", 0) == 1) {
        if (VEXANssSetLdap(1) != 0) {
            VLOG_ERR("Failed to set ldap to [%s]", kNssConfPath);
            return -1;
        }
    } else if (VLIBCFileCheckKeyValue(kInfoConfPath, "domainjoined", "yes", 0) == 1) {
        if (VEXANssSetWinbind(1) != 0) {
            VLOG_ERR("Failed to set winbind to [%s]", kNssConfPath);
            return -1;
        }
    }
    return 0;
}
