// The appliance's settings file, /etc/vexainfo.conf, written under its named lock.
#pragma once

inline constexpr const char *kInfoConfPath = "/etc/vexainfo.conf";
inline constexpr const char *kInfoDefaultsConfPath = "/etc.defaults/vexainfo.conf";
// Seconds a settings writer waits for the settings lock.
inline constexpr int kInfoLockWaitSec = 5;

// Sets `key` to `value` in /etc/vexainfo.conf, written as key="value", while holding the
// settings lock (0x800, exclusive, waiting up to 5 seconds). Returns 0, or -1 with the code
// of the lock (0x0400 not obtained in time, 0x0C00, 0x0900) or of VLIBCFileSetKeyValue.
//   VLIBCINFOSetKeyValue("configured", "no") -> 0; the file then has configured="no"
int VLIBCINFOSetKeyValue(const char *key, const char *value);
