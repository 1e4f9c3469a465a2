// Board commands: short commands to the appliance's board controller, sent either as
// characters on the second serial port (boards with "supportuart2") or as a command
// record through the board-control driver (board_device.h).
//
//   VEXAHWCommandSend(kHWCommandRCPowerOn, 0, nullptr)  -> 0 when the board took it
#pragma once

#include <termios.h>

#include "platform/board_device.h"

inline constexpr const char *kBoardSerialPath = "/dev/ttyS1";
inline constexpr const char *kSupportUart2Conf = "/etc.defaults/vexainfo.conf";

// Command codes this system sends.
inline constexpr int kHWCommandRCPowerOn = 0x5500;
inline constexpr int kHWCommandRCPowerOff = 0x5600;
inline constexpr int kHWCommandAutoPowerOnSet = 0x5700;    // a power-on schedule is enabled
inline constexpr int kHWCommandAutoPowerOnClear = 0x5701;  // no power-on schedule

// Sends command `code` with `length` bytes of `data` (data may be null when length is 0)
// over the port VEXASupportUart2 chooses. A negative length sends nothing and returns 0.
// Serial: 0, or -1 when the port cannot be opened or written (logged). Driver: the
// driver's answer (0 or more), or -1 (the device cannot be opened, the request fails).
// -1 for a non-zero length without data.
int VEXAHWCommandSend(int code, int length, const char *data);

// Whether board commands go over the serial port: "supportuart2" of
// /etc.defaults/vexainfo.conf is "yes". Read on the first call and remembered.
bool VEXASupportUart2();

// The pieces of VEXAHWCommandSend, with the port or device path given.

// `uart` true: the serial port at `path`; false: the driver at `path`.
int VEXAHWCommandSendIn(bool uart, const char *path, int code, int length, const char *data);
// Not remembered: reads `conf` every time.
bool VEXASupportUart2In(const char *conf);

// What goes on the serial line for a command: 1 or 3 bytes, after a pause of pause_us
// microseconds (0x5301: 1.2 s, 0x5302: 0.6 s, others none). A code without a character
// of its own is one NUL byte.
//   0x5205 -> "LA1";  0x5500 -> "q";  0x0812 -> "8";  0x1134 -> ";";  0x1234 -> "\0"
struct VEXA_HW_SERIAL_BYTES {
    const char *bytes;
    int size;
    unsigned pause_us;
};
VEXA_HW_SERIAL_BYTES VEXAHWCommandSerialBytes(int code);

// The line settings of the board's serial port applied to `tio`: 9600 baud in and out,
// 8 data bits, no parity, one stop bit, receiver on, modem lines ignored, no RTS/CTS;
// local modes all off; input and output modes as they were.
void VEXAHWSerialLineSet(struct termios *tio);

// The driver's command record: code, length, and the data copied over at most 127 bytes
// up to its first NUL, every other byte zero. A null data leaves the text empty.
VEXA_HW_COMMAND VEXAHWCommandRecord(int code, int length, const char *data);
