// Dynamic-DNS accounts: one section per provider account in "/etc/ddns.conf", lines
// written "\t<key>=<value>" (values not quoted):
//   [Vexatech]
//   	service=true
//   	hostname=nas.example.net
//   	...
// The temporary account "Temp.Provider" lives in "/tmp/ddns.tmp" instead. The current
// external addresses are the keys "IP_LAN" and "IP_PPPOE" of "/tmp/ddns.info"; the last
// update result and time of each provider are keys of "/tmp/ddns.status" and
// "/tmp/ddns.lastupdated".
//
// Account addresses: net "LAN" and "PPPOE" register the current address seen through that
// link; any other account registers a fixed (manual) address. Such an account is stored
// with net "MANUAL" and the address in "ip", and is read back that way. A record passed
// to VEXADDNSConfigSet may carry a manual address in either form: net "MANUAL" with the
// address in `ip` (as read), or the address itself in `net` (the older form).
//
// No password is logged.
#pragma once

inline constexpr const char *kDDNSConfPath = "/etc/ddns.conf";
inline constexpr const char *kDDNSTempConfPath = "/tmp/ddns.tmp";
inline constexpr const char *kDDNSTempAccount = "Temp.Provider";

struct VEXA_DDNS_ACCOUNT {
    char service[8];  // "true" or "false"
    char provider[16];
    char hostname[128];
    char username[257];
    char passwd[129];  // as stored in the file
    char net[16];      // "LAN", "PPPOE" or "MANUAL"
    char ip[16];
    char enable_heartbeat[8];  // "yes" to enable
    char status[64];           // last update result, "-" when none is recorded
    char last_updated[20];     // "-" when none is recorded
};

// Reads account `name`. 1 when read, 0 when there is no such section, -1 on failure
// (0x0D00 absent argument; an unreadable file; an account without hostname, username,
// passwd or enable_heartbeat, which is then removed with VEXADDNSConfigDel; a manual
// account without an address).
int VEXADDNSConfigGet(const char *name, VEXA_DDNS_ACCOUNT *account);

// Writes account `name`, replacing its section or appending it. An empty service field
// removes the account's section instead. 0 or -1.
int VEXADDNSConfigSet(const char *name, const VEXA_DDNS_ACCOUNT *account);

// Removes the account's lines from the two status files and its section from
// "/etc/ddns.conf". 0 or -1.
int VEXADDNSConfigDel(const char *name);

// Copies the address `key` ("IP_LAN", "IP_PPPOE") of "/tmp/ddns.info" into `out`: 1; when
// it is missing, "0.0.0.0" and 0.
int VEXADDNSIpGet(const char *key, char *out, int size);
