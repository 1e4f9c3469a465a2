// The appliance's power-on and power-off schedule: the file "/etc/power_sched.conf", the
// power-on times programmed into the board controller, and the EuP (low standby power)
// switches.
//
// The file has two sections, each with one line per entry, an entry packed into a 32-bit
// number written with "%d": bits 24+ enabled (& 1), 16-23 weekday mask (& 127, bit 0
// Sunday), 8-15 hour (& 31), 0-7 minute (& 63).
//   [Power On schedule]
//   20842270                 <- enabled, Monday-Friday (62), 07:30
//   [Power Off schedule]
#pragma once

#include <cstdint>

#include "platform/board_device.h"

inline constexpr const char *kPowerSchedConfPath = "/etc/power_sched.conf";
inline constexpr const char *kPowerOnSection = "Power On schedule";
inline constexpr const char *kPowerOffSection = "Power Off schedule";
inline constexpr int kPowerSchedMaxEntries = 100;
// The resource lock (corelib/file_lock_resource.h) held while the file is rewritten.
inline constexpr const char *kPowerSchedLockName = "lock_power_sched";

struct VEXA_POWER_SCHED_ENTRY {
    uint8_t enabled;   // 1 on
    uint8_t weekdays;  // bit 0 Sunday .. bit 6 Saturday; 127 every day
    uint8_t hour;
    uint8_t minute;
};

// 20842270 <-> {1, 62, 7, 30}
int32_t VEXAPowerSchedPack(const VEXA_POWER_SCHED_ENTRY &entry);
VEXA_POWER_SCHED_ENTRY VEXAPowerSchedUnpack(int32_t value);

// Reads up to `max` entries of one side (power off when `poweroff` is non-zero). The number
// of entries; 0 for a missing file; -1 when the file cannot be opened (0x0900) or has no
// such section.
int VEXAAutoPowerConfGet(int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries);
// The same on the file at `path` (0x0D00 also for an absent path).
int VEXAAutoPowerConfGetIn(const char *path, int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries);

// Replaces one side with `count` entries, keeping the other side. The total number of
// entries written, or -1. The file is rewritten whole (temporary file, sync, rename) under
// the resource lock kPowerSchedLockName.
int VEXAAutoPowerConfSet(int poweroff, int count, const VEXA_POWER_SCHED_ENTRY *entries);

// Programs the power-on schedule into the board controller. With the record's enabled
// flag set, the slots (local time) are converted to UTC first, moving a time that crosses
// midnight to the weekday before or after; then the board command 0x5700 (0x5701 without
// an enabled entry) is sent. 0 or -1 (0x0D00 null record; the device cannot be used).
int VEXAAutoPowerOnHwSet(const VEXA_POWERON_SCHEDULE *record);

// The slot of one local power-on time converted to UTC with the offset `west_seconds`
// (seconds west of UTC, as timezone(3) counts).
//   {30, 7, Monday} at UTC+9 (-32400) -> {30, 22, Sunday}
VEXA_POWERON_SLOT VEXAAutoPowerSlotToUtc(VEXA_POWERON_SLOT slot, long west_seconds);

// Sets or clears the EuP bits to suit the wake-up sources: cleared when wake-on-LAN is on
// for an internal interface, or when the board can be powered on by schedule and a
// power-on entry is enabled; set otherwise. 0, or -1 (0x0900 device, 0x2A00 no interfaces,
// an unreadable power-on side).
int VEXAEuPStatusModify();

// Sets (`on` non-zero) or clears the EuP bits 0x12 of the super-I/O register {4, 0xFA}.
// 0 or -1.
int VEXASuperioEuPControl(int on);

// 1 when wake-on-LAN is enabled for interface `name` ("eth0"): the model supports it
// ("support_wol" = "yes" in /etc.defaults/vexainfo.conf) and "<name>_wol_options" of
// /etc/vexainfo.conf is present and not "d". Otherwise 0 (a null name also 0x0D00).
int VEXANetWolIsEnabled(const char *name);
