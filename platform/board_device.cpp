#include "platform/board_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>

vlibc::UniqueFd VEXABoardDeviceOpen(const char *path) {
    // open(2) itself, not a stream: the driver's requests are made on the descriptor.
    return vlibc::UniqueFd(::open(path ? path : kBoardDevicePath, O_RDWR | O_CLOEXEC));
}

int VEXABoardDeviceRequest(int fd, unsigned long request, void *arg) {
    // Not retried on EINTR: the driver may have acted on a command before the signal
    // came, and a board command sent twice is not the same as sent once.
    return ::ioctl(fd, request, arg);
}

int VEXAHWPowerControlQuery(int fd) {
    if (fd < 0) return -1;
    const int answer = VEXABoardDeviceRequest(fd, kBoardPowerControlRequest, nullptr);
    return answer < 0 ? -1 : answer;
}
