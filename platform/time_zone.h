// The appliance's time zone and the NTP daemon's configuration.
//
// The configured zone is the key "timezone" of "/etc/vexainfo.conf", a name relative to
// "/usr/share/zoneinfo/Timezone/" ("Europe/Berlin"). Applying it copies the compiled zone
// file to "/etc/localtime", writes the short zone text of the zone list
// "/usr/share/zoneinfo/Timezone/tzlist" to "/etc/TZ", rewrites "/etc/sysconfig/clock"
// ("ZONE=Timezone/<zone>", "UTC=true|false", "ARC=false") and sets the kernel's time zone.
// Readers and writers of the settings file serialize through the settings lock (0x800).
#pragma once

inline constexpr const char *kZoneInfoDir = "/usr/share/zoneinfo/Timezone/";
inline constexpr const char *kZoneListPath = "/usr/share/zoneinfo/Timezone/tzlist";
inline constexpr const char *kClockPath = "/etc/sysconfig/clock";
inline constexpr const char *kNtpConfPath = "/etc/ntp.conf";

// Copies the configured zone into `buf` (`size` bytes). `*len` receives the value's size
// with its terminator. buf null and size 0: a size query. 0, or -1 with 0x0400 (settings
// lock not taken), 0x0D00 (a buffer missing for a non-zero size, or no `len`), 0x0100 (the
// buffer is too small; `*len` tells how much is needed), or the reader's code when there
// is no zone (0x2000) or the settings cannot be read.
int VEXAZoneGet(char *buf, int size, int *len);

// `*utc` becomes 1 when the clock file's "UTC" is "true" in any letter case, else 0.
// 0, or -1 when `utc` is absent or the key cannot be read.
int VEXAZoneIsDayLightSaving(int *utc);

// Applies `zone` (see above), keeping the hardware clock's UTC flag `utc`. 1 on success,
// -1 on failure (nothing is changed when the zone has no regular file under the zone
// folder; a zone name that is absolute or climbs out of that folder with ".." is refused
// the same way). A zone missing from the zone list leaves "/etc/TZ" as it was; every file
// is replaced through a complete rewrite.
int VEXAZoneSet(const char *zone, int utc);

// The line editor of "/etc/ntp.conf": with `line`, replaces the first line matching
// `text` or appends `line` when none matches; without, removes the first matching line
// (none is success). 0 or -1.
int VEXATimeUpdateConf(const char *text, const char *line);
