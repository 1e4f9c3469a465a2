/*
 * Sends a numbered command to the board over one of two transports: a serial port, where the code
 * is translated into one to three fixed bytes, or a device driver, which gets a record with code,
 * length and data. The configuration decides which, and the answer is kept for the life of the
 * process. The variant that takes the transport and path as arguments does the checks for both.
 */
#include "platform/hw_command.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/file_kv.h"

namespace {

// Opens, sets up and closes the port for each command. Success means that the bytes were written;
// no reply is read.
int SendSerial(const char *path, int code) {
    const VEXA_HW_SERIAL_BYTES out = VEXAHWCommandSerialBytes(code);
    // The board needs these pauses before the two commands that ask for them.
    if (out.pause_us > 0) ::usleep(out.pause_us);

    vlibc::UniqueFd tty(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty) {
        // Saved first, because later calls may change errno.
        const int err = errno;
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", err, std::strerror(err));
        return -1;
    }
    struct termios tio;
    // Without readable settings the setup starts from zeros, so the structure is never used
    // uninitialised.
    if (::tcgetattr(tty.get(), &tio) != 0) std::memset(&tio, 0, sizeof tio);
    VEXAHWSerialLineSet(&tio);
    // A port that keeps its old settings may still deliver the bytes; the write decides.
    (void)::tcsetattr(tty.get(), TCSANOW, &tio);

    if (vlibc::WriteAll(tty.get(), out.bytes, static_cast<size_t>(out.size)) != 0) {
        const int err = errno;
        syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", err, std::strerror(err));
        return -1;
    }
    return 0;
}

// The request's own result is passed on unchanged.
int SendDriver(const char *path, int code, int length, const char *data) {
    VEXA_HW_COMMAND rec = VEXAHWCommandRecord(code, length, data);
    vlibc::UniqueFd dev = VEXABoardDeviceOpen(path);
    if (!dev) return -1;
    return VEXABoardDeviceRequest(dev.get(), kBoardCommandRequest, &rec);
}
}  // namespace

int VEXAHWCommandSendIn(bool uart, const char *path, int code, int length, const char *data) {
    // This test comes first, so a negative length without data fails, while one with data returns
    // 0 below.
    if (length != 0 && !data) return -1;
    if (length < 0) return 0;  // nothing to send
    if (!path) return -1;
    // The serial side drops length and data: there the code alone determines what is sent.
    return uart ? SendSerial(path, code) : SendDriver(path, code, length, data);
}

int VEXAHWCommandSend(int code, int length, const char *data) {
    // One answer picks both the transport and its path, so the two cannot disagree.
    const bool uart = VEXASupportUart2();
    return VEXAHWCommandSendIn(uart, uart ? kBoardSerialPath : kBoardDevicePath, code, length, data);
}

VEXA_HW_SERIAL_BYTES VEXAHWCommandSerialBytes(int code) {
    switch (code) {
        case 0x4002:
            return {"4", 1, 0};
        case 0x4003:
            return {"5", 1, 0};
        case 0x5100:
            return {"B", 1, 0};
        case 0x5101:
            return {"@", 1, 0};
        case 0x5102:
            return {"A", 1, 0};
        case 0x5200:
            return {"8", 1, 0};
        case 0x5201:
            return {":", 1, 0};
        case 0x5202:
            return {";", 1, 0};
        case 0x5203:
            return {"7", 1, 0};
        case 0x5204:
            return {"9", 1, 0};
        case 0x5205:
            return {"LA1", 3, 0};
        case 0x5206:
            return {"LA2", 3, 0};
        case 0x5207:
            return {"LA3", 3, 0};
        case 0x5301:
            return {"3", 1, 1200000};
        case 0x5302:
            return {"2", 1, 600000};
        case 0x5400:
            return {"1", 1, 0};
        case 0x5500:
            return {"q", 1, 0};
        case 0x5600:
            return {"p", 1, 0};
        case 0x5700:
            return {"s", 1, 0};
        case 0x5701:
            return {"r", 1, 0};
        case 0x5800:
            return {"u", 1, 0};
        case 0x5801:
            return {"t", 1, 0};
        default:
            break;
    }
    // Codes without an entry above are grouped by their second-lowest byte: 0x0812 gives 0x08 and
    // sends "8", 0x1130 gives 0x11 and sends ";".
    switch ((static_cast<unsigned>(code) >> 8) & 0xFF) {
        case 0x08:
        case 0x10:
            return {"8", 1, 0};
        case 0x09:
        case 0x11:
            return {";", 1, 0};
        default:
            // The size of 1 makes this a real transmission of one zero byte, not an empty one.
            return {"\0", 1, 0};
    }
}

void VEXAHWSerialLineSet(struct termios *tio) {
    if (!tio) return;
    (void)cfsetispeed(tio, B9600);  // cannot fail for a standard rate
    (void)cfsetospeed(tio, B9600);
    // Clears CSIZE, CSTOPB, CREAD, PARENB, CLOCAL and CRTSCTS, keeps the rate bits set
    // above, then sets CS8 | CREAD | CLOCAL.
    tio->c_cflag = (tio->c_cflag & 0x7FFFF60F) | 0x8B0;
    // Turns off line buffering, echo and signal characters.
    tio->c_lflag = 0;
}

VEXA_HW_COMMAND VEXAHWCommandRecord(int code, int length, const char *data) {
    VEXA_HW_COMMAND rec;
    std::memset(&rec, 0, sizeof rec);
    rec.command = code;
    rec.length = length;
    // Text longer than the field is cut, yet the length member keeps the caller's value. Copying
    // also stops at the first NUL, so binary data after a zero byte is not carried.
    if (data) std::strncpy(rec.data, data, sizeof rec.data - 1);  // last byte stays 0
    return rec;
}

// Needs exactly "yes"; an unreadable file, a missing key or "YES" means no.
bool VEXASupportUart2In(const char *conf) {
    char value[512] = {};
    return VLIBCFileGetKeyValue(conf, "supportuart2", value, sizeof value, 0) > 0 &&
           std::strcmp(value, "yes") == 0;
}

bool VEXASupportUart2() {
    // The board's wiring does not change while the process runs.
    static const bool answer = VEXASupportUart2In(kSupportUart2Conf);
    // The file is read on the first call only, so a later edit takes effect after a restart of the
    // process.
    return answer;
}
