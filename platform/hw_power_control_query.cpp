/*
 * Passes a power-control request to the board driver, folding negative answers into -1.
 */
#include "platform/board_device.h"

int VEXAHWPowerControlQuery(int fd) {
    if (fd < 0) return -1;
    const int answer = VEXABoardDeviceRequest(fd, kBoardPowerControlRequest, nullptr);
    return answer < 0 ? -1 : answer;
}
