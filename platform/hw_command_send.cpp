/*
 * Delivers one board command over the serial port or through the driver. VEXAHWCommandSend picks
 * the channel and its matching path, VEXAHWCommandSendIn checks the arguments, and a helper for
 * the chosen channel opens the device, sends, and closes it when its descriptor owner leaves
 * scope. The serial route sends only the bytes derived from the code; length and data reach the
 * driver alone.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/log.h"
#include "platform/hw_command.h"

namespace {

constexpr const char *kModule = "hw_command_send";

int SendSerial(const char *path, int code) {
    const VEXA_HW_SERIAL_BYTES out = VEXAHWCommandSerialBytes(code);
    // The board needs these pauses before the two commands that ask for them.
    if (out.pause_us > 0) ::usleep(out.pause_us);

    // O_NOCTTY keeps the port from becoming the process's controlling terminal.
    vlibc::UniqueFd tty(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) {
        const int err = errno;
        VLOG_ERR("open uart2 error, error=(%d)%s", err, std::strerror(err));
        return -1;
    }
    struct termios tio;
    // When the current settings cannot be read, the modes VEXAHWSerialLineSet leaves alone start
    // as zero.
    if (::tcgetattr(tty.get(), &tio) != 0) std::memset(&tio, 0, sizeof tio);
    VEXAHWSerialLineSet(&tio);
    // A port that keeps its old settings may still deliver the bytes; the write decides.
    (void)::tcsetattr(tty.get(), TCSANOW, &tio);

    if (vlibc::WriteAll(tty.get(), out.bytes, static_cast<size_t>(out.size)) != 0) {
        const int err = errno;
        VLOG_ERR("write to uart2 error, error=(%d)%s", err, std::strerror(err));
        return -1;
    }
    return 0;
}

int SendDriver(const char *path, int code, int length, const char *data) {
    VEXA_HW_COMMAND rec = VEXAHWCommandRecord(code, length, data);
    vlibc::UniqueFd dev = VEXABoardDeviceOpen(path);
    if (!dev) return -1;
    return VEXABoardDeviceRequest(dev.get(), kBoardCommandRequest, &rec);
}

}  // namespace

int VEXAHWCommandSendIn(bool uart, const char *path, int code, int length, const char *data) {
    // Tested before the sign: length -1 gives -1 with null data, but 0 with data.
    if (length != 0 && !data) return -1;
    if (length < 0) return 0;  // nothing to send
    if (!path) return -1;
    return uart ? SendSerial(path, code) : SendDriver(path, code, length, data);
}

int VEXAHWCommandSend(int code, int length, const char *data) {
    const bool uart = VEXASupportUart2();
    return VEXAHWCommandSendIn(uart, uart ? kBoardSerialPath : kBoardDevicePath, code, length, data);
}
