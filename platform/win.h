// Windows networking of the file-sharing service: workgroup or domain membership.
//
// The membership lives in the [global] section of the file-sharing configuration
// /usr/vexa/etc/smb.conf ("security", "workgroup", "realm") and in the settings
// ("domainjoined", "runsamba" in /etc/vexainfo.conf).
#pragma once

inline constexpr const char *kSmbConfPath = "/usr/vexa/etc/smb.conf";
inline constexpr const char *kSmbDefaultsConfPath = "/usr/vexa/etc.defaults/smb.conf";
inline constexpr const char *kSmbGlobalSection = "global";
// The pair format of the file-sharing configuration's sections.
inline constexpr const char *kSmbPairFormat = "\t%s=%s\n";
// Seconds a writer of the file-sharing configuration waits for its lock.
inline constexpr int kSmbLockWaitSec = 10;

// Kinds of VEXA_WIN_JOIN.
inline constexpr int kWinJoinWorkgroup = 0;  // leave any domain, use the named workgroup
inline constexpr int kWinJoinDomain = 1;     // join the named domain (not offered here)

// A membership change. The password is used only for a domain join and is never logged.
struct VEXA_WIN_JOIN {
    int kind;       // kWinJoinWorkgroup or kWinJoinDomain
    int clear;      // 1: drop what the old domain left behind (its realm, user caches)
    char name[64];  // the workgroup or the domain
    char user[128];
    char password[128];
    char server[128];  // domain controller; empty: found by the domain's name
    char ou[256];      // organisational unit; empty: the default
};

// Reads [global] of smb.conf: the workgroup into `name` (the realm when "security" is
// "ads"), cut to `size` bytes; *is_domain 1 when "security" is "domain" or "ads" (in any
// letter case); *is_running (optional) 1 when "runsamba" is "yes". 0, or -1 when the
// section or the key needed is missing.
//   "[global]\n security=user\n workgroup=HOME\n" -> "HOME", domain 0
int WINIQuery1(char *name, int size, int *is_domain, int *is_running);

// Changes the membership. A workgroup change sets "security" to "user" and "workgroup" to
// the name in [global] of smb.conf (with `clear`, also drops "realm" and "password server"
// and the domain's users and groups from the name-service switch). A domain join is not
// offered on this system: -1 with 0x0D00. 0, or -1 (0x0D00 bad record, lock or file codes).
int VEXAWinJoin1(const VEXA_WIN_JOIN *join);

// Records the membership in "domainjoined" ("yes" or "no"). After "yes" the domain's
// administrators group becomes an administrator of the file-sharing service ("admin
// users" of [global]). 0, or -1.
int VEXAWinDomainJoinedSet(int joined);
