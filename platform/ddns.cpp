/*
 * Loads, stores and removes dynamic-DNS accounts, moving each between a fixed-size record and a
 * section of key=value lines by way of a string hash. Reading fills defaults, looks up the current
 * link address and adds the last result and time from runtime status files. Writing resolves the
 * address again and replaces or appends the section. The read can also delete: an account lacking
 * a required value is removed through the same routine callers use, so a read may change files on
 * disk.
 */
#include "platform/ddns.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"

namespace {

// Copies `value` into a record field. A value longer than the field is not cut: the read
// fails, so that writing the record back can never shorten a stored value.
template <size_t N>
bool Fill(char (&field)[N], const char *value) {
    static constexpr const char *kModule = "ddns_config_get";
    // The comparison is >= because the terminator needs a byte too: an 8-byte field takes at most
    // 7 characters.
    if (std::strlen(value) >= N) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return false;
    }
    std::snprintf(field, N, "%s", value);
    return true;
}

// The provider's line of a runtime status file, cut to the field, or "-".
template <size_t N>
void StatusOf(const char *file, const char *provider, char (&field)[N]) {
    char value[256];
    // A result of 1 or less, errors included, gives "-".
    if (VLIBCFileGetKeyValue(file, provider, value, sizeof value, 0) > 1) {
        std::snprintf(field, N, "%.*s", static_cast<int>(N - 1), value);  // cut to the field
    } else {
        std::snprintf(field, N, "%s", "-");
    }
}

// Whether the settings name this account as the one in use.
bool SelectedInSettings(const char *name) {
    char update[16];
    char select[256];
    // The order matters: each buffer is uninitialised until its lookup returns more than 0, and &&
    // stops the comparison otherwise.
    return VLIBCFileGetKeyValue(kInfoConfPath, "ddns_update", update, sizeof update, 0) > 0 &&
           std::strcmp(update, "yes") == 0 &&
           VLIBCFileGetKeyValue(kInfoConfPath, "ddns_select", select, sizeof select, 0) > 0 &&
           std::strcmp(select, name) == 0;
}
}  // namespace

// Fields are filled in order as the checks pass, so after -1 the record may be partly written and
// must not be used. With 0 it is untouched.
int VEXADDNSConfigGet(const char *name, VEXA_DDNS_ACCOUNT *a) {
    static constexpr const char *kModule = "ddns_config_get";
    static constexpr const char *kFunc = "VEXADDNSConfigGet";
    if (name == nullptr || a == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash) {
        syslog(LOG_ERR, "%s(%s:%d): Failed to allocate hash for %s in %s\n", kFunc, kModule, __LINE__, name,
               kDDNSConfPath);
        return -1;
    }
    const char *file = std::strcmp(name, kDDNSTempAccount) == 0 ? kDDNSTempConfPath : kDDNSConfPath;
    const int count = VLIBCFileGetSection(file, name, hash.addr());
    if (count < 0) {
        syslog(LOG_ERR, "%s(%s:%d): Failed to get section %s from %s\n", kFunc, kModule, __LINE__, name,
               kDDNSConfPath);
        return -1;
    }
    if (count == 0) return 0;
    const VLIBSzHash *h = hash.get();
    auto value = [h](const char *key) { return VLIBCSzHashGetValue(h, key); };

    // A section without a service line takes its state from the global settings; one without a
    // provider line uses the section name, which must then fit the provider field.
    const char *service = value("service");
    if (!Fill(a->service, service ? service : (SelectedInSettings(name) ? "true" : "false"))) return -1;
    const char *provider = value("provider");
    if (!Fill(a->provider, provider ? provider : name)) return -1;

    // An account without these cannot be used: it is removed.
    for (const char *key : {"hostname", "username", "passwd"}) {
        // Missing and empty values are treated alike.
        const char *v = value(key);
        if (v == nullptr || v[0] == '\0') {
            syslog(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFunc, kModule, __LINE__, name, key);
            (void)VEXADDNSConfigDel(name);  // the read fails either way
            return -1;
        }
    }
    // The loop above has ruled out null for these three keys, which Fill needs because it calls
    // strlen on the value.
    if (!Fill(a->hostname, value("hostname")) || !Fill(a->username, value("username")) ||
        !Fill(a->passwd, value("passwd")))
        return -1;

    const char *net = value("net");
    if (net == nullptr) net = "LAN";
    if (std::strcmp(net, "LAN") == 0 || std::strcmp(net, "PPPOE") == 0) {
        // Here net is exactly "LAN" or "PPPOE", so the first letter is enough to pick the address
        // key. The section's own ip value is not used for these links.
        std::snprintf(a->net, sizeof a->net, "%s", net);
        (void)VEXADDNSIpGet(net[0] == 'L' ? "IP_LAN" : "IP_PPPOE", a->ip,
                            sizeof a->ip);  // "0.0.0.0" when unknown
    } else {
        // Any other net text ends up here and is reported as "MANUAL". Unlike the required keys, a
        // missing address fails the read without removing the account.
        const char *ip = value("ip");
        if (ip == nullptr) {
            syslog(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFunc, kModule, __LINE__, name, "ip");
            return -1;
        }
        std::snprintf(a->net, sizeof a->net, "%s", "MANUAL");
        if (!Fill(a->ip, ip)) return -1;
    }

    const char *heartbeat = value("enable_heartbeat");
    if (heartbeat == nullptr || heartbeat[0] == '\0') {
        syslog(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFunc, kModule, __LINE__, name, "enable_heartbeat");
        (void)VEXADDNSConfigDel(name);  // the read fails either way
        return -1;
    }
    if (!Fill(a->enable_heartbeat, heartbeat)) return -1;

    // The status files are looked up by provider, not by account name, so a->provider must be
    // filled before this.
    StatusOf("/tmp/ddns.lastupdated", a->provider, a->last_updated);
    StatusOf("/tmp/ddns.status", a->provider, a->status);
    return 1;
}

namespace {
// Shared by the add and replace calls so that both write the same layout, such as a tab and then
// "net=LAN".
constexpr const char *kFormat = "\t%s=%s\n";
}  // namespace

// Builds the complete set of values in a hash before touching a file, so a failure while
// collecting them leaves the stored account as it was.
int VEXADDNSConfigSet(const char *name, const VEXA_DDNS_ACCOUNT *a) {
    static constexpr const char *kModule = "ddns_config_set";
    static constexpr const char *kFunc = "VEXADDNSConfigSet";
    if (name == nullptr || a == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (a->service[0] == '\0') {
        // Removing an account that is not there is what was asked for.
        (void)VLIBCFileRemoveSection(kDDNSConfPath, name);
        return 0;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash) {
        syslog(LOG_ERR, "[%s (%s:%d)] Failed to allocate hash for section %s\n", kFunc, kModule, __LINE__,
               name);
        return -1;
    }
    // The address to register: the current one of the link, or the account's fixed one.
    // A manual account read back carries net "MANUAL" and its address in ip; the older
    // form carries the address in net itself.
    char ip[sizeof a->ip];
    const char *net = a->net;
    if (std::strcmp(a->net, "LAN") == 0) {
        (void)VEXADDNSIpGet("IP_LAN", ip, sizeof ip);  // "0.0.0.0" when unknown
    } else if (std::strcmp(a->net, "PPPOE") == 0) {
        (void)VEXADDNSIpGet("IP_PPPOE", ip, sizeof ip);  // "0.0.0.0" when unknown
    } else {
        std::snprintf(ip, sizeof ip, "%s", std::strcmp(a->net, "MANUAL") == 0 ? a->ip : a->net);
        net = "MANUAL";
    }
    // last_updated is not stored. status is, but a later read takes it from the runtime status
    // file instead.
    const std::pair<const char *, const char *> pairs[] = {
        {"service", a->service},
        {"provider", a->provider},
        {"hostname", a->hostname},
        {"username", a->username},
        {"passwd", a->passwd},
        {"net", net},
        {"ip", ip},
        {"enable_heartbeat", a->enable_heartbeat},
        {"status", a->status},
    };
    for (const auto &[key, value] : pairs) {
        if (VLIBCSzHashSetValue(hash.addr(), key, value) < 0) {
            syslog(LOG_ERR, "[%s (%s:%d)] Failed to set hash for name %s\n", kFunc, kModule, __LINE__, key);
            return -1;
        }
    }
    if (std::strcmp(name, kDDNSTempAccount) == 0) {
        (void)::unlink(kDDNSTempConfPath);  // the temporary account is written afresh
        if (VLIBCFileAddSection(kDDNSTempConfPath, name, hash.get(), kFormat) < 1) {
            syslog(LOG_ERR, "[%s (%s:%d)] Failed to add section for name %s\n", kFunc, kModule, __LINE__,
                   name);
            return -1;
        }
        return 0;
    }
    // Replacing is tried first, and a result of 0 means no section was there to replace. Appending
    // just in that case keeps a repeated save from adding a second section of the same name.
    const int replaced = VLIBCFileSetSection(kDDNSConfPath, name, nullptr, hash.get(), kFormat);
    if (replaced < 0) {
        syslog(LOG_ERR, "[%s (%s:%d)] Failed to set section for name %s\n", kFunc, kModule, __LINE__, name);
        return -1;
    }
    if (replaced == 0 && VLIBCFileAddSection(kDDNSConfPath, name, hash.get(), kFormat) < 1) {
        syslog(LOG_ERR, "[%s (%s:%d)] Failed to add section for name %s\n", kFunc, kModule, __LINE__, name);
        return -1;
    }
    return 0;
}

namespace {

// Removes the account's line from a status file when the file exists. False after logging.
bool RemoveStatusKey(const char *file, const char *name, int line) {
    static constexpr const char *kModule = "ddns_config_del";
    // A status file that does not exist has no line to remove, so this counts as success.
    if (::access(file, F_OK) != 0) return true;
    if (VLIBCFileRemoveKey(file, name) < 0) {
        // The line number is the caller's, so the log shows which of the two status files was
        // being handled.
        syslog(LOG_ERR, "%s:%d Failed to remove key [%s] from [%s], errno = %d (VLIB ErrCode [%X])", kModule,
               line, name, file, errno, VLIBCErrGet());
        return false;
    }
    return true;
}
}  // namespace

int VEXADDNSConfigDel(const char *name) {
    static constexpr const char *kModule = "ddns_config_del";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The status lines go before the section. If either removal fails, the account's section is
    // still in place and the deletion can be repeated.
    if (!RemoveStatusKey("/tmp/ddns.status", name, __LINE__)) return -1;
    if (!RemoveStatusKey("/tmp/ddns.lastupdated", name, __LINE__)) return -1;
    return VLIBCFileRemoveSection(kDDNSConfPath, name) < 0 ? -1 : 0;
}

int VEXADDNSIpGet(const char *key, char *out, int size) {
    static constexpr const char *kModule = "ddns_ip_get";
    // The argument checks come first so that the lookup gets a usable buffer; a bad argument and a
    // missing key then share the fallback below.
    if (key != nullptr && out != nullptr && size > 0 &&
        VLIBCFileGetKeyValue("/tmp/ddns.info", key, out, size, 0) > 0)
        return 1;
    syslog(LOG_ERR, "%s(%s:%d): Get [%s] IP failed\n", "VEXADDNSIpGet", kModule, __LINE__,
           key ? key : "(null)");
    // Callers here ignore the result and rely on this text being present. It needs 8 bytes with
    // its terminator; a smaller buffer gets it cut.
    if (out != nullptr && size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", "0.0.0.0");
    return 0;
}
