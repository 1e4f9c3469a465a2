// Network and wireless migrations: the wireless files of models without PCI wireless, the
// LAN port count, the old domain DNS setting and the guest wireless network.
#include "updater/migration/network_migration.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "platform/net.h"

namespace {

constexpr const char *kModule = "updater_lib";

constexpr const char *kLbr0Ifcfg = "/etc/sysconfig/network-scripts/ifcfg-lbr0";
constexpr const char *kGbrIfcfg = "/etc/sysconfig/network-scripts/ifcfg-gbr";
constexpr const char *kGbrDhcpInfo = "/etc/dhcpd/dhcpd-gbr-gbr.info";
constexpr const char *kGbrDhcpConf = "/etc/dhcpd/dhcpd-gbr-gbr.conf";

bool SupportsPciWifi() {
    return VLIBCFileCheckKeyValue(kInfoDefaultsConfPath, "support_pci_wifi", "yes", 0) == 1;
}

// A missing file is what the deletion wants; any other failure leaves a file the new
// release ignores on a model without the hardware.
void Unlink(const char *path) { (void)::unlink(path); }

// "10.0.6.1" for 0x0A000601.
void PrintAddr(uint32_t addr, char (&out)[20]) {
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", static_cast<int>(addr >> 24),
                  static_cast<int>((addr >> 16) & 0xff), static_cast<int>((addr >> 8) & 0xff),
                  static_cast<int>(addr & 0xff));
}

uint32_t ParseAddr(const char *text) {
    int p[4] = {0, 0, 0, 0};
    (void)VEXANetSepIP(text, &p[0], &p[1], &p[2], &p[3]);  // the callers checked the text
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Reads `key` of lbr0's interface file; a failed read leaves the value empty.
void ReadLbr0(const char *key, char (&value)[20]) {
    if (VLIBCFileGetKeyValue(kLbr0Ifcfg, key, value, sizeof value, 0) < 1) {
        VLOG_ERR("Failed to get key %s from file %s.", key, kLbr0Ifcfg);
        value[0] = '\0';
    }
}

}  // namespace

int RemovePciWifiConf() {
    if (SupportsPciWifi()) return 0;
    char path[128];
    for (const char *dev : {"wlan0", "lbr0", "br0"}) {
        std::snprintf(path, sizeof path, "%s/ifcfg-%s", kNetIfcfgDir, dev);
        Unlink(path);
    }
    std::snprintf(path, sizeof path, "%s/ifcfg-%s", kNetIfcfgDir, "eth0");
    (void)VLIBCFileRemoveKey(path, "BRIDGE");  // eth0 may not have been a bridge member
    Unlink("/usr/vexa/etc/pci-wireless.info");
    std::snprintf(path, sizeof path, "/etc/dhcpd/dhcpd-%s-%s.info", "lbr0", "lbr0");
    Unlink(path);
    std::snprintf(path, sizeof path, "/etc/dhcpd/dhcpd-%s-%s.conf", "lbr0", "lbr0");
    Unlink(path);
    std::snprintf(path, sizeof path, "/etc/hostapd/hostapd-%s.info", "wlan0");
    Unlink(path);
    std::snprintf(path, sizeof path, "/etc/hostapd/hostapd-%s.conf", "wlan0");
    Unlink(path);
    return 0;
}

int MigrateCheckInfoMaxLanPort() {
    constexpr const char *kName = "MigrateCheckInfoMaxLanPort";
    char value[32];
    const char *outcome = "Failed";
    int ret = -1;
    if (VLIBCFileGetKeyValue(kInfoDefaultsConfPath, "maxlanport", value, sizeof value, 0) < 1) {
        VLOG_ERR("[%s] failed to get maxlanport from /etc.defaults/vexainfo.conf errno=%s", kName,
                 VLIBCErrFormat().c_str());
    } else if (VLIBCFileSetKeyValue(kInfoConfPath, "maxlanport", value, "%s=\"%s\"\n") != 1) {
        VLOG_ERR("[%s] failed to set maxlanport(%s) into /etc/vexainfo.conf errno=%s", kName, value,
                 VLIBCErrFormat().c_str());
    } else {
        outcome = "Success";
        ret = 0;
    }
    VLOG_ERR("[%s] %s !", kName, outcome);
    return ret;
}

int MigrateDomainDns() {
    // Room for any IPv6 address in its longest text form (45 characters).
    char server[64];
    int ret = 0;
    if (VLIBCFileGetKeyValue(kInfoConfPath, "domain_dns", server, sizeof server, 0) > 0)
        ret = VEXANetDnsSet(server);
    (void)VLIBCFileRemoveKey(kInfoConfPath, "domain_dns");  // the old key goes whatever it held
    return ret;
}

int UpdateGuestNetConf() {
    if (!SupportsPciWifi()) return 0;
    if (VLIBCFileIsRegular(kGbrDhcpConf) && VLIBCFileIsRegular(kGbrIfcfg)) return 0;

    char addr[20], mask[20];
    ReadLbr0("IPADDR", addr);
    ReadLbr0("NETMASK", mask);
    if (!VEXANetIsIPAddr(addr) || !VEXANetIsIPMask(mask)) return 0;

    // The guest network is the one right after lbr0's: with A = lbr0's address and M its
    // mask, N = (A + (2^32 - M)) & M (unsigned, so the sum wraps like the address space).
    // The guest bridge takes N + 1; DHCP hands out N + 2 up to one below the broadcast.
    //   10.0.5.1/255.255.255.0 -> N 10.0.6.0, gbr 10.0.6.1, range 10.0.6.2 - 10.0.6.254
    const uint32_t a = ParseAddr(addr);
    const uint32_t m = ParseAddr(mask);
    const uint32_t n = (a + (0u - m)) & m;
    const uint32_t hosts = ~m;
    char guest[20], first[20], last[20];
    PrintAddr(n + 1, guest);
    PrintAddr(n + 2, first);
    PrintAddr(n + hosts - 1, last);
    // A network of fewer than four addresses has no DHCP range, and one past the end of
    // the unicast space (lbr0 in its last network) has no host address.
    if (hosts < 3 || !VEXANetIsIPAddr(guest)) {
        VLOG_ERR("No guest network follows %s/%s", addr, mask);
        return 0;
    }

    VEXA_DHCP_SERVER dhcp;
    std::memset(&dhcp, 0, sizeof dhcp);
    dhcp.lease_sec = 86400;
    std::snprintf(dhcp.first, sizeof dhcp.first, "%s", first);
    std::snprintf(dhcp.last, sizeof dhcp.last, "%s", last);
    std::snprintf(dhcp.interface, sizeof dhcp.interface, "%s", "gbr");
    std::snprintf(dhcp.tag, sizeof dhcp.tag, "%s", "gbr");
    std::snprintf(dhcp.mask, sizeof dhcp.mask, "%s", mask);
    std::snprintf(dhcp.router, sizeof dhcp.router, "%s", guest);
    std::snprintf(dhcp.dns1, sizeof dhcp.dns1, "%s", guest);
    // The writer logs its own failures; the guest network is a convenience, never a
    // reason to fail the update.
    if (VLIBCFileCheckKeyValue(kGbrDhcpInfo, "enable", "yes", 0) == 1) {
        (void)VEXANetSetDhcpServerConfigFiles(&dhcp, 1);
    } else {
        // The conf file gets the settings; the info file ends up saying "no".
        (void)VEXANetSetDhcpServerConfigFiles(&dhcp, 1);
        (void)VEXANetSetDhcpServerConfigFiles(&dhcp, 0);
    }

    if (VLIBCFileIsRegular(kGbrIfcfg)) {
        if (VLIBCFileSetKeyValue(kGbrIfcfg, "IPADDR", guest, "%s=%s\n") != 1)
            VLOG_ERR("Failed to set key[%s] in [%s].", "IPADDR", kGbrIfcfg);
        if (VLIBCFileSetKeyValue(kGbrIfcfg, "NETMASK", mask, "%s=%s\n") != 1)
            VLOG_ERR("Failed to set key[%s] in [%s].", "NETMASK", kGbrIfcfg);
    } else {
        VEXA_NET_IF_ADDR ifaddr;
        std::memset(&ifaddr, 0, sizeof ifaddr);
        ifaddr.is_static = 1;
        ifaddr.on_boot = 0;
        std::snprintf(ifaddr.addr, sizeof ifaddr.addr, "%s", guest);
        std::snprintf(ifaddr.mask, sizeof ifaddr.mask, "%s", mask);
        VEXA_NET_BRIDGE bridge;
        std::memset(&bridge, 0, sizeof bridge);
        bridge.kind = kNetBridgeLocalLan;
        std::snprintf(bridge.device, sizeof bridge.device, "%s", "gbr");
        std::snprintf(bridge.partner, sizeof bridge.partner, "%s", "gwlan");
        if (VEXANetSetBridgeConfig(&ifaddr, &bridge) != 0) VLOG_ERR("Failed to set ifcfg-gbr");
    }
    return 0;
}
