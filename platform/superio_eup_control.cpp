/*
 * Switches two bits of one Super I/O register through the board device, reading it first so that
 * the other bits are written back unchanged.
 */
#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"
#include "platform/power_schedule.h"

namespace {
static constexpr const char *kModule = "superio_eup_control";
}

int VEXASuperioEuPControl(int on) {
    vlibc::UniqueFd dev = VEXABoardDeviceOpen();
    if (!dev) {
        VLOG_ERR("open vexabios faild.");
        return -1;
    }
    VEXA_SUPERIO_REG reg{4, 0xFA, 0};
    if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioReadRequest, &reg) < 0) {
        VLOG_ERR("superio read faild.");
        return -1;
    }
    // The mask 0x12 is bits 1 and 4: 0x41 becomes 0x53 when on, and 0x53 becomes 0x41 when off.
    reg.value = static_cast<uint8_t>(on ? (reg.value | 0x12) : (reg.value & ~0x12));
    if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioWriteRequest, &reg) < 0) {
        VLOG_ERR("superio write faild.");
        return -1;
    }
    return 0;
}
