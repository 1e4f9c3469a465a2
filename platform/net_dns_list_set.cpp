// The static name servers: /etc/resolv.conf.static, "dns_mode" and the resolver refresh.
#include <arpa/inet.h>

#include <string>

#include "corelib/err.h"
#include "corelib/info_kv.h"
#include "platform/conf_file_replace.h"
#include "platform/net.h"

namespace {
constexpr const char *kModule = "net_dns_list_set";

bool IsIpAddress(const char *text) {
    unsigned char addr[16];
    return text != nullptr &&
           (::inet_pton(AF_INET, text, addr) == 1 || ::inet_pton(AF_INET6, text, addr) == 1);
}
}  // namespace

int VEXANetDnsListSet(const VLIBSzList *servers) {
    if (servers == nullptr || servers->count < 1) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::string text;
    for (int i = 0; i < servers->count; ++i) {
        const char *server = VLIBCSzListGet(servers, i);
        if (!IsIpAddress(server)) {
            VLIBC_SET_ERR(vlibc::kErrBadParam);
            return -1;
        }
        text += "nameserver\t";
        text += server;
        text += '\n';
    }
    // Written through a temporary copy beside the file and moved over it; a file that
    // already lists exactly these servers is left alone.
    if (int code = vexa::ReplaceFileText(kNetResolvStatic, text); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    if (VLIBCINFOSetKeyValue("dns_mode", "static") != 0) return -1;
    return VEXANetResolvConfRefresh() == 0 ? 0 : -1;
}
