// Network operations of the platform: dotted-address checks, the static name servers and
// the resolver file, interface (bridge) files and the DHCP server's files.
//
// Files:
//   /etc/sysconfig/network-scripts/ifcfg-<dev>   one flat key=value file per interface
//   /etc/dhcpd/dhcpd-<dev>-<tag>.info            enable="yes" or "no"
//   /etc/dhcpd/dhcpd-<dev>-<tag>.conf            the DHCP server's settings for the range
//   /etc/resolv.conf.static                      the static name servers ("nameserver\t<ip>")
//   /etc/resolv.conf                             the resolver file in use, a copy of one of
//                                                the static, PPPoE or DHCP-client files
#pragma once

#include "corelib/sz_list.h"

inline constexpr const char *kNetIfcfgDir = "/etc/sysconfig/network-scripts";
inline constexpr const char *kNetDhcpdDir = "/etc/dhcpd";
inline constexpr const char *kNetResolvConf = "/etc/resolv.conf";
inline constexpr const char *kNetResolvStatic = "/etc/resolv.conf.static";
// Written by the PPPoE link while it is up, and by the DHCP client.
inline constexpr const char *kNetResolvPppoe = "/etc/ppp/resolv.conf";
inline constexpr const char *kNetResolvDhcp = "/etc/dhcpc/resolv.conf";

// Address of one interface for the bridge writer.
struct VEXA_NET_IF_ADDR {
    int is_static;  // 1: fixed address below; 0: DHCP client
    int on_boot;    // start the interface at boot
    char addr[20];
    char mask[20];
};

// Kinds of VEXA_NET_BRIDGE.
inline constexpr int kNetBridgeNone = 1;      // no bridge keys
inline constexpr int kNetBridge = 2;          // a bridge: TYPE=bridge, PRIMARY=partner
inline constexpr int kNetBridgeLocalLan = 3;  // as kNetBridge, and LOCAL_LAN=yes
inline constexpr int kNetBridgeMember = 4;    // a member of the bridge named as partner

struct VEXA_NET_BRIDGE {
    int kind;          // 1..4, see above
    char device[16];   // the interface whose file is written
    char partner[16];  // the bridge's primary interface, or the bridge a member joins
};

// Input of the DHCP server file writer.
struct VEXA_DHCP_SERVER {
    int lease_sec;
    char first[20];
    char last[20];
    char interface[16];
    char domain[4096];  // search domain; empty: none
    char dns1[20];
    char dns2[20];  // empty: none
    char mask[20];
    char router[20];
    char tag[20];
};

// Splits a dotted address into up to four integers, each read in C notation (decimal,
// octal with a leading 0, hexadecimal with a leading 0x, optional sign). Returns the
// number of parts read; 4 only for a complete address with nothing after the fourth
// part, 5 when text follows it. Absent arguments: 0.
//   "10.0.5.1" -> 4 (10, 0, 5, 1);  "0x0a.010.0.1" -> 4 (10, 8, 0, 1);  "1.2.3" -> 3;
//   "1.2.3.4x" -> 5;  "a.b.c.d" -> 0
int VEXANetSepIP(const char *text, int *a, int *b, int *c, int *d);

// 1 for a unicast host address: four parts, the first 1..223 and not 127, the others 0..255.
int VEXANetIsIPAddr(const char *text);

// 1 for a netmask: four parts 0..255 whose 32 bits are one or more ones followed only by
// zeros (255.255.254.0 yes, 255.0.255.0 and 0.0.0.0 no). On success `text` is rewritten
// in place in plain decimal ("0xff.255.255.0" -> "255.255.255.0"); it must have room for
// that (it always has when the input was written in decimal).
int VEXANetIsIPMask(char *text);

// Makes `server` (an IPv4 or IPv6 address) the only static name server. 0, or -1 (0x0D00
// for anything else, otherwise the code of VEXANetDnsListSet).
int VEXANetDnsSet(const char *server);

// Writes the static name servers (IPv4 or IPv6 addresses, at least one) to
// /etc/resolv.conf.static, sets "dns_mode" to "static" in /etc/vexainfo.conf and refreshes
// /etc/resolv.conf. 0, or -1: 0x0D00 bad list, 0x0900 no temporary file, 0x2800 the move
// failed; a failed setting or refresh keeps its own code.
int VEXANetDnsListSet(const VLIBSzList *servers);

// Copies the resolver file that "dns_mode" chooses over /etc/resolv.conf: "static" takes
// /etc/resolv.conf.static (which must exist); any other mode the PPPoE file while the
// link has written one, else the DHCP client's. With no such file there is nothing to
// copy and /etc/resolv.conf stays as it is. A file already holding the chosen contents is
// left alone. 0, or -1 (0x0900 the chosen file cannot be read, or the code of the rewrite).
int VEXANetResolvConfRefresh();

// Writes the interface file of bridge->device: DEVICE, the bridge keys of the kind and,
// with an address record, ONBOOT, BOOTPROTO and the address keys; other keys stay. An
// existing file is first copied to "<file>.saved". 0, or -1 (0x0D00 bad record).
int VEXANetSetBridgeConfig(const VEXA_NET_IF_ADDR *addr, const VEXA_NET_BRIDGE *bridge);

// Writes the DHCP server's info file and, when `enable` is set, its conf file for the
// record's interface and range tag. 1 on success, 0 on failure.
int VEXANetSetDhcpServerConfigFiles(const VEXA_DHCP_SERVER *server, int enable);
