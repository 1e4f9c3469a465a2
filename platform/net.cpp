#include "platform/net.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/conf_file.h"
#include "platform/power_schedule.h"

// Splitting a dotted IPv4 address into its four numbers.
int VEXANetSepIP(const char *text, int *a, int *b, int *c, int *d) {
    if (text == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return 0;
    int *const parts[4] = {a, b, c, d};
    const char *at = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*at != '.') return i;
            ++at;
        }
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(at, &end, 0);
        if (end == at) return i;
        // Out-of-range numbers are held at the int limits: no check accepts them anyway.
        *parts[i] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        at = end;
    }
    return *at == '\0' ? 4 : 5;
}

// Whether a dotted text is a unicast IPv4 host address.
int VEXANetIsIPAddr(const char *text) {
    int p[4];
    if (VEXANetSepIP(text, &p[0], &p[1], &p[2], &p[3]) != 4) return 0;
    if (p[0] < 1 || p[0] > 223 || p[0] == 127) return 0;
    for (int i = 1; i < 4; ++i)
        if (p[i] < 0 || p[i] > 255) return 0;
    return 1;
}

// Whether a dotted text is a netmask: contiguous one bits from the top.
int VEXANetIsIPMask(char *text) {
    int p[4];
    if (VEXANetSepIP(text, &p[0], &p[1], &p[2], &p[3]) != 4) return 0;
    uint32_t mask = 0;
    for (int part : p) {
        if (part < 0 || part > 255) return 0;
        mask = (mask << 8) | static_cast<uint32_t>(part);
    }
    // One or more ones, then only zeros: the inverted mask is 2^k - 1 with k < 32, so adding
    // one to it leaves a single bit. 0.0.0.0 has no network part and is refused.
    const uint32_t host = ~mask;
    if (mask == 0 || (host & (host + 1)) != 0) return 0;
    // The normal form is never longer than the text it came from when that was decimal;
    // a text written in hexadecimal or with leading zeros is at least as long too.
    char normal[16];
    std::snprintf(normal, sizeof normal, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    if (std::strlen(normal) > std::strlen(text)) return 0;
    std::strcpy(text, normal);
    return 1;
}

// One static name server.
int VEXANetDnsSet(const char *server) {
    static constexpr const char *kModule = "net_dns_set";
    if (server == nullptr || server[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzListOwner list(512);
    if (!list) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VLIBCSzListPush(list.addr(), server) < 0) return -1;
    return VEXANetDnsListSet(list.get());  // checks the address
}

// The static name servers: /etc/resolv.conf.static, "dns_mode" and the resolver refresh.
namespace {
bool IsIpAddress(const char *text) {
    unsigned char addr[16];
    return text != nullptr &&
           (::inet_pton(AF_INET, text, addr) == 1 || ::inet_pton(AF_INET6, text, addr) == 1);
}
}  // namespace

int VEXANetDnsListSet(const VLIBSzList *servers) {
    static constexpr const char *kModule = "net_dns_list_set";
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

// The resolver file in use, /etc/resolv.conf, as a copy of the one the DNS mode chooses.
//
// dns_mode "static": /etc/resolv.conf.static, written by VEXANetDnsListSet. Any other mode
// takes the servers the network handed out: the PPPoE link's file while it has written
// one, else the DHCP client's. Nothing else is told: the programs that resolve names read
// /etc/resolv.conf afresh.
int VEXANetResolvConfRefresh() {
    static constexpr const char *kModule = "net_resolv_conf_refresh";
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

// The interface file of a bridge, a bridge member or a plain interface.
//   kind 3, device "gbr", partner "gwlan", static 10.0.6.1/255.255.255.0, not at boot ->
//   DEVICE=gbr TYPE=bridge PRIMARY=gwlan LOCAL_LAN=yes ONBOOT=no IPADDR=10.0.6.1
//   NETMASK=255.255.255.0 BOOTPROTO=static, and no BRIDGE line; every other key stays.
namespace {
// Sets `key` in the hash (a removal list too: only its keys count).
bool Put(vlibc::SzHashOwner *hash, const char *key, const char *value) {
    return VLIBCSzHashSetValue(hash->addr(), key, value) >= 0;
}
}  // namespace

int VEXANetSetBridgeConfig(const VEXA_NET_IF_ADDR *addr, const VEXA_NET_BRIDGE *bridge) {
    static constexpr const char *kModule = "net_set_bridge_config";
    if (bridge == nullptr) {
        VLOG_ERR("Wrong Parameter.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The device names a file in the interface folder: never empty, never another folder.
    const size_t dev_len = strnlen(bridge->device, sizeof bridge->device);
    if (dev_len == 0 || dev_len == sizeof bridge->device ||
        std::memchr(bridge->device, '/', dev_len) != nullptr) {
        VLOG_ERR("Wrong Parameter.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::SzHashOwner set(1024);
    vlibc::SzHashOwner remove(1024);
    if (!set || !remove) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    char file[54];
    std::snprintf(file, sizeof file, "%s/ifcfg-%s", kNetIfcfgDir, bridge->device);

    bool ok = Put(&set, "DEVICE", bridge->device);
    switch (bridge->kind) {
        case kNetBridgeNone:
            ok = ok && Put(&remove, "TYPE", "") && Put(&remove, "PRIMARY", "") && Put(&remove, "BRIDGE", "");
            break;
        case kNetBridge:
        case kNetBridgeLocalLan:
            ok = ok && Put(&set, "TYPE", "bridge") && Put(&set, "PRIMARY", bridge->partner) &&
                 Put(&remove, "BRIDGE", "");
            break;
        case kNetBridgeMember:
            ok = ok && Put(&set, "BRIDGE", bridge->partner) && Put(&remove, "TYPE", "") &&
                 Put(&remove, "PRIMARY", "");
            break;
        default:
            VLOG_ERR("Failed to set bridge config with wrong type.");
            VLIBC_SET_ERR(vlibc::kErrBadParam);
            return -1;
    }
    ok = ok &&
         (bridge->kind == kNetBridgeLocalLan ? Put(&set, "LOCAL_LAN", "yes") : Put(&remove, "LOCAL_LAN", ""));
    if (addr != nullptr) {
        ok = ok && Put(&set, "ONBOOT", addr->on_boot ? "yes" : "no");
        if (addr->is_static) {
            ok = ok && Put(&set, "IPADDR", addr->addr) && Put(&set, "NETMASK", addr->mask) &&
                 Put(&set, "BOOTPROTO", "static");
        } else {
            ok = ok && Put(&set, "BOOTPROTO", "dhcp") && Put(&remove, "IPADDR", "") &&
                 Put(&remove, "NETMASK", "");
        }
    }
    if (!ok) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VLIBCFileIsRegular(file)) {
        char saved[64];
        std::snprintf(saved, sizeof saved, "%s.saved", file);
        // The copy is a courtesy for whoever wants the old settings back; the write below
        // does not depend on it.
        if (VLIBCProcExec("/bin/cp", "-f", file, saved) != 0)
            VLOG_ERR("Failed to copy %s to %s", file, saved);
    }
    if (VLIBCFileSetKeys(file, set.get(), remove.get(), "%s=%s\n") < 0) return -1;
    return 0;
}

// The DHCP server's files for one interface and address range:
//   /etc/dhcpd/dhcpd-gbr-gbr.info   enable="yes"
//   /etc/dhcpd/dhcpd-gbr-gbr.conf   interface=gbr
//                                   dhcp-range=set:gbr,10.0.6.2,10.0.6.254,255.255.255.0,86400
//                                   dhcp-option=tag:gbr,option:router,10.0.6.1
//                                   dhcp-option=tag:gbr,option:dns-server,10.0.6.1
// (a search domain adds an "option:domain-search" line before the DNS line; a second DNS
// server is appended to the DNS line after a comma).
namespace {
// A field of the record as a C string, never reading past its array.
template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// Fields become lines of the server's files: a line feed would add a line of its own (an
// option of the caller's choosing), and the interface and tag name files in the folder.
bool FieldsFit(const VEXA_DHCP_SERVER &s) {
    const std::string fields[] = {Field(s.first),  Field(s.last),   Field(s.interface),
                                  Field(s.domain), Field(s.dns1),   Field(s.dns2),
                                  Field(s.mask),   Field(s.router), Field(s.tag)};
    for (const std::string &f : fields)
        if (f.find_first_of("\n\r") != std::string::npos) return false;
    const std::string iface = Field(s.interface), tag = Field(s.tag);
    return !iface.empty() && !tag.empty() && iface.find('/') == std::string::npos &&
           tag.find('/') == std::string::npos;
}

// "dhcp-option=tag:<tag>,<option>,<value>\n"
std::string Option(const std::string &tag, const char *option, const std::string &value) {
    return "dhcp-option=tag:" + tag + "," + option + "," + value + "\n";
}
}  // namespace

int VEXANetSetDhcpServerConfigFiles(const VEXA_DHCP_SERVER *server, int enable) {
    static constexpr const char *kModule = "net_set_dhcp_server_config_files";
    if (server == nullptr || !FieldsFit(*server)) {
        VLOG_ERR("Bad parameters.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    if (VLIBCProcExec("/bin/mkdir", "-p", kNetDhcpdDir) != 0) {
        VLOG_ERR("Failed to mkdir [%s]", kNetDhcpdDir);
        return 0;
    }
    const std::string iface = Field(server->interface), tag = Field(server->tag);
    const std::string base = std::string(kNetDhcpdDir) + "/dhcpd-" + iface + "-" + tag;
    const std::string info = base + ".info", conf = base + ".conf";

    if (int code = vexa::ReplaceFileText(info.c_str(), enable ? "enable=\"yes\"\n" : "enable=\"no\"\n");
        code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Failed to open file [%s].", info.c_str());
        return 0;
    }
    if (!enable) return 1;

    std::string text = "interface=" + iface + "\n";
    text += "dhcp-range=set:" + tag + "," + Field(server->first) + "," + Field(server->last) + "," +
            Field(server->mask) + "," + std::to_string(server->lease_sec) + "\n";
    text += Option(tag, "option:router", Field(server->router));
    const std::string domain = Field(server->domain);
    if (!domain.empty()) text += Option(tag, "option:domain-search", domain);
    const std::string dns2 = Field(server->dns2);
    text += Option(tag, "option:dns-server",
                   dns2.empty() ? Field(server->dns1) : Field(server->dns1) + "," + dns2);
    if (int code = vexa::ReplaceFileText(conf.c_str(), text); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Failed to open file [%s].", conf.c_str());
        VLOG_ERR("Failed to set config file of dhcp server [%s].", iface.c_str());
        return 0;
    }
    return 1;
}
