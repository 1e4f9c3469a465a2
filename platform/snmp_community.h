// The SNMP daemon's local read-only community: the name that the appliance's own programs
// use to query the daemon on localhost. It is a setting, "snmp_local_community" in
// "/etc/vexainfo.conf" (then in the factory "/etc.defaults/vexainfo.conf"); without one
// the built-in "kplw" applies. Programs that query the daemon locally read it here too.
#pragma once

inline constexpr const char *kSnmpLocalCommunityKey = "snmp_local_community";
inline constexpr const char *kSnmpLocalCommunityDefault = "kplw";

// Copies the community into `buf` (`size` bytes with the terminator). 0, or -1 (0x0D00
// no buffer; 0x0100 it does not fit). A configured empty value or one holding white space
// (the daemon's line could not carry it) is not used: the next source applies.
int VEXASnmpLocalCommunityGet(char *buf, int size);
