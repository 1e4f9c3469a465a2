#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "corelib/err.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/ddns.h"

namespace {

constexpr const char *kModule = "ddns_config_set";
constexpr const char *kFunc = "VEXADDNSConfigSet";
constexpr const char *kFormat = "\t%s=%s\n";

}  // namespace

int VEXADDNSConfigSet(const char *name, const VEXA_DDNS_ACCOUNT *a) {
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
