// The resolver file in use, /etc/resolv.conf, as a copy of the one the DNS mode chooses.
//
// dns_mode "static": /etc/resolv.conf.static, written by VEXANetDnsListSet. Any other mode
// takes the servers the network handed out: the PPPoE link's file while it has written
// one, else the DHCP client's. Nothing else is told: the programs that resolve names read
// /etc/resolv.conf afresh.
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/info_kv.h"
#include "platform/conf_file_replace.h"
#include "platform/net.h"

namespace {
constexpr const char *kModule = "net_resolv_conf_refresh";
}

int VEXANetResolvConfRefresh() {
    char mode[32] = "";
    // A missing key or file means the servers come from the network.
    if (VLIBCFileGetKeyValue(kInfoConfPath, "dns_mode", mode, sizeof mode, 0) < 1) mode[0] = '\0';
    const char *source = nullptr;
    if (std::strcmp(mode, "static") == 0) {
        source = kNetResolvStatic;
    } else if (VLIBCFileIsRegular(kNetResolvPppoe)) {
        source = kNetResolvPppoe;
    } else if (VLIBCFileIsRegular(kNetResolvDhcp)) {
        source = kNetResolvDhcp;
    } else {
        return 0;  // no servers known yet: keep what is in use
    }
    std::string text;
    if (!vexa::ReadWholeFile(source, &text)) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    if (int code = vexa::ReplaceFileText(kNetResolvConf, text); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return 0;
}
