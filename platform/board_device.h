// The board-control driver "/dev/vexabios": its requests, the records they carry, and the
// one way to open the device and issue a request.
//
// Used by the board commands (hw_command.h) and by the auto-power backend, which sends
// its power-on schedule and reads and writes the super-I/O register through the same two
// calls:
//
//   vlibc::UniqueFd dev = VEXABoardDeviceOpen();
//   if (!dev) return -1;
//   VEXA_POWERON_SCHEDULE rec{};           // count, enabled flag, slots in UTC
//   if (VEXABoardDeviceRequest(dev.get(), kBoardScheduleRequest, &rec) < 0) return -1;
//   VEXA_SUPERIO_REG reg{4, 0xFA, 0};     // the EuP bits live in this register
//   if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioReadRequest, &reg) < 0) ...
//   if (VEXAHWPowerControlQuery(dev.get()) == 2) ...
//
// On a machine without the driver the device node (if any) answers ENOTTY and every
// request reports -1.
#pragma once

#include <cstdint>

#include "corelib/fd.h"

inline constexpr const char *kBoardDevicePath = "/dev/vexabios";

// Requests of the driver: Linux ioctl numbers of type 'K', read-write.
inline constexpr unsigned long kBoardCommandRequest = 0xC0884B01;       // VEXA_HW_COMMAND
inline constexpr unsigned long kBoardScheduleRequest = 0xC1344B13;      // VEXA_POWERON_SCHEDULE
inline constexpr unsigned long kBoardSuperioReadRequest = 0xC0034BD8;   // VEXA_SUPERIO_REG
inline constexpr unsigned long kBoardSuperioWriteRequest = 0xC0034BD9;  // VEXA_SUPERIO_REG
inline constexpr unsigned long kBoardPowerControlRequest = 0xC0044BDA;  // no argument

// A board command: the code, the length of the data, and the data text (at most 127
// bytes; the rest of the array is zero, the last byte always).
struct VEXA_HW_COMMAND {
    int32_t command;
    int32_t length;
    char data[128];
};
static_assert(sizeof(VEXA_HW_COMMAND) == 136, "the driver reads 136 bytes");

// The power-on schedule: how many slots are used, whether at least one entry is enabled,
// and the slots {minute, hour, weekday mask (bit 0 Sunday)} in UTC.
inline constexpr int kPowerOnScheduleSlots = 100;
struct VEXA_POWERON_SLOT {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
};
struct VEXA_POWERON_SCHEDULE {
    int32_t count;
    int32_t enabled;
    VEXA_POWERON_SLOT slots[kPowerOnScheduleSlots];
};
static_assert(sizeof(VEXA_POWERON_SCHEDULE) == 308, "the driver reads 308 bytes");

// One super-I/O register: {bank, register, value}; a read fills in the value, a write
// stores it. The EuP bits are in {4, 0xFA}.
struct VEXA_SUPERIO_REG {
    uint8_t bank;
    uint8_t reg;
    uint8_t value;
};
static_assert(sizeof(VEXA_SUPERIO_REG) == 3, "the driver reads 3 bytes");

// Opens the device read-write. An empty descriptor (errno set) when it cannot be opened.
[[nodiscard]] vlibc::UniqueFd VEXABoardDeviceOpen(const char *path = kBoardDevicePath);

// Issues one request; `arg` is the request's record, or null for a request without one.
// The driver's answer (0 or more), or -1 with errno set.
[[nodiscard]] int VEXABoardDeviceRequest(int fd, unsigned long request, void *arg);

// The power-control query on an open device: the driver's answer, -1 when it fails. The
// BIOS step leaves RC power alone when it answers 2; the auto-power backend reads 1 as
// "clear the EuP bits".
[[nodiscard]] int VEXAHWPowerControlQuery(int fd);
