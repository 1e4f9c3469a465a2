// The name-service switch, /etc/nsswitch.conf: one line per database, its name, a colon
// and its sources separated by blanks ("passwd: files ldap winbind").
#pragma once

inline constexpr const char *kNssConfPath = "/etc/nsswitch.conf";
inline constexpr const char *kNssDefaultsPath = "/etc.defaults/nsswitch.conf";
// The databases whose sources follow the directory services.
inline constexpr const char *kNssDatabases[] = {"passwd", "shadow", "group"};

// Adds `source` to the end of the line of `database` (on = 1), or removes it (on = 0). A
// line that already lists it (or does not) is left alone. A missing file is first copied
// from the defaults. 0, or -1: 0x0D00 absent argument, 0x0700 no file and no copy, 0x4000
// no line for the database, or the code of the line rewrite.
//   "passwd: files", ("passwd", "ldap", 1) -> "passwd: files ldap"
int VEXALdapNssSet(const char *database, const char *source, int on);

// For passwd, shadow and group: removes winbind, sets ldap on or off, and with on = 1 adds
// winbind again, so an LDAP-bound system asks ldap before winbind. 0, or -1 at the first
// failing step.
//   "passwd: files winbind" -> VEXANssSetLdap(1) -> "passwd: files ldap winbind"
int VEXANssSetLdap(int on);

// The same with ldap and winbind exchanged: a domain member asks winbind before ldap.
//   "passwd: files ldap" -> VEXANssSetWinbind(1) -> "passwd: files winbind ldap"
int VEXANssSetWinbind(int on);
