/*
 * Edits the source lists of the name-service switch one database line at a time: a line is read,
 * changed as text and written back. Order builds on this to rank two directory services. Each step
 * rereads the file, so the passes must run in sequence, and a failure midway leaves the earlier
 * edits in place.
 */
#include "platform/nss.h"

#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_line.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"

// One source of one database line of the name-service switch.
namespace {
constexpr int kErrNoNssFile = 0x0700;
}  // namespace

int VEXALdapNssSet(const char *database, const char *source, int on) {
    static constexpr const char *kModule = "nss_ldap_nss_set";
    if (database == nullptr || source == nullptr || database[0] == '\0' || source[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (!VLIBCFileIsRegular(kNssConfPath)) {
        VLOG_ERR("File %s is not found, trying to copy from %s", kNssConfPath, kNssDefaultsPath);
        if (VLIBCProcExec("/bin/cp", kNssDefaultsPath, kNssConfPath) != 0) {
            VLOG_ERR("File %s is not found", kNssDefaultsPath);
            VLIBC_SET_ERR(kErrNoNssFile);
            return -1;
        }
    }
    const std::string pattern = std::string(database) + ":";
    char line[1024];
    if (VLIBCFileGetLine(kNssConfPath, pattern.c_str(), line, sizeof line, kFileLineStart) < 1) {
        VLIBC_SET_ERR(vlibc::kErrBadFormat);
        return -1;
    }
    std::string updated = line;
    if (on) {
        if (updated.find(source) != std::string::npos) return 0;
        updated += std::string(" ") + source;
    } else {
        if (updated.find(source) == std::string::npos) return 0;
        // The blank before the source goes with it: "passwd: files ldap winbind" without ldap
        // becomes "passwd: files winbind". The other branch serves a source with no blank in
        // front, as in "passwd:ldap".
        const std::string blank_source = std::string(" ") + source;
        const size_t at = updated.find(blank_source);
        if (at != std::string::npos)
            updated.erase(at, blank_source.size());
        else
            updated.erase(updated.find(source), std::strlen(source));
    }
    if (VLIBCFileSetLine(kNssConfPath, pattern.c_str(), updated.c_str(), kFileLineStart) != 1) return -1;
    return 0;
}

// The order of the directory services (LDAP, Windows domain) in the name-service switch.
namespace {
// For every database: take `last` out, set `first` as asked and, when on, put `last`
// back behind it.
int Order(const char *first, const char *last, int on) {
    // Sources are added at the end of a line, so `last` must be gone before `first` is added. From
    // "group: files winbind", ldap on gives "group: files", then "group: files ldap", then "group:
    // files ldap winbind".
    for (const char *db : kNssDatabases)
        if (VEXALdapNssSet(db, last, 0) != 0) return -1;
    for (const char *db : kNssDatabases)
        if (VEXALdapNssSet(db, first, on) != 0) return -1;
    if (on)
        for (const char *db : kNssDatabases)
            if (VEXALdapNssSet(db, last, 1) != 0) return -1;
    return 0;
}
}  // namespace

int VEXANssSetLdap(int on) { return Order("ldap", "winbind", on); }

int VEXANssSetWinbind(int on) { return Order("winbind", "ldap", on); }
