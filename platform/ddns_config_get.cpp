#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/ddns.h"

namespace {

constexpr const char *kModule = "ddns_config_get";
constexpr const char *kFunc = "VEXADDNSConfigGet";

// Copies `value` into a record field. A value longer than the field is not cut: the read
// fails, so that writing the record back can never shorten a stored value.
template <size_t N>
bool Fill(char (&field)[N], const char *value) {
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
    return VLIBCFileGetKeyValue(kInfoConfPath, "ddns_update", update, sizeof update, 0) > 0 &&
           std::strcmp(update, "yes") == 0 &&
           VLIBCFileGetKeyValue(kInfoConfPath, "ddns_select", select, sizeof select, 0) > 0 &&
           std::strcmp(select, name) == 0;
}

}  // namespace

int VEXADDNSConfigGet(const char *name, VEXA_DDNS_ACCOUNT *a) {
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

    const char *service = value("service");
    if (!Fill(a->service, service ? service : (SelectedInSettings(name) ? "true" : "false"))) return -1;
    const char *provider = value("provider");
    if (!Fill(a->provider, provider ? provider : name)) return -1;

    // An account without these cannot be used: it is removed.
    for (const char *key : {"hostname", "username", "passwd"}) {
        const char *v = value(key);
        if (v == nullptr || v[0] == '\0') {
            syslog(LOG_ERR, "%s(%s:%d): Get %s[%s] = NULL\n", kFunc, kModule, __LINE__, name, key);
            (void)VEXADDNSConfigDel(name);  // the read fails either way
            return -1;
        }
    }
    if (!Fill(a->hostname, value("hostname")) || !Fill(a->username, value("username")) ||
        !Fill(a->passwd, value("passwd")))
        return -1;

    const char *net = value("net");
    if (net == nullptr) net = "LAN";
    if (std::strcmp(net, "LAN") == 0 || std::strcmp(net, "PPPOE") == 0) {
        std::snprintf(a->net, sizeof a->net, "%s", net);
        (void)VEXADDNSIpGet(net[0] == 'L' ? "IP_LAN" : "IP_PPPOE", a->ip,
                            sizeof a->ip);  // "0.0.0.0" when unknown
    } else {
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

    StatusOf("/tmp/ddns.lastupdated", a->provider, a->last_updated);
    StatusOf("/tmp/ddns.status", a->provider, a->status);
    return 1;
}
