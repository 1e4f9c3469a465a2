// The power-on schedule sent to the board controller, in UTC.
#include <ctime>

#include "corelib/err.h"
#include "corelib/log.h"
#include "platform/hw_command.h"
#include "platform/power_schedule.h"

namespace {

static constexpr const char *kModule = "auto_power_on_hw_set";

// Seconds west of UTC right now: the zone's standard offset, less the daylight-saving
// shift while it is in force (the shift being how far the current local time moves when
// read as standard time).
long CurrentWestOffset() {
    ::tzset();
    long west = ::timezone;
    const time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr && local.tm_isdst > 0) {
        struct tm standard = local;
        standard.tm_isdst = 0;
        const time_t as_standard = ::mktime(&standard);
        if (as_standard != static_cast<time_t>(-1)) west -= static_cast<long>(as_standard - now);
    }
    return west;
}

}  // namespace

VEXA_POWERON_SLOT VEXAAutoPowerSlotToUtc(VEXA_POWERON_SLOT slot, long west_seconds) {
    const int hours = static_cast<int>(west_seconds / 3600);
    const int minutes = static_cast<int>(west_seconds % 3600 / 60);
    int minute = slot.minute + minutes;
    int carry = 0;
    if (minute < 0) {
        minute += 60;
        carry = -1;
    } else if (minute > 59) {
        minute -= 60;
        carry = 1;
    }
    const int hour = slot.hour + carry + hours + 24;
    const int day_shift = hour / 24 - 1;  // -1 the day before, 0 the same day, 1 the day after
    unsigned weekdays = 0;
    for (int day = 0; day < 7; ++day) {
        if ((slot.weekdays & (1u << day)) == 0) continue;
        weekdays |= 1u << (((day + day_shift) % 7 + 7) % 7);
    }
    return VEXA_POWERON_SLOT{static_cast<uint8_t>(minute), static_cast<uint8_t>(hour % 24),
                             static_cast<uint8_t>(weekdays)};
}

int VEXAAutoPowerOnHwSet(const VEXA_POWERON_SCHEDULE *record) {
    if (record == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::UniqueFd dev = VEXABoardDeviceOpen();
    if (!dev) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        VLOG_ERR("open %s failed: %m", kBoardDevicePath);
        return -1;
    }
    VEXA_POWERON_SCHEDULE sent = *record;
    if (record->enabled) {
        const long west = CurrentWestOffset();
        const int count = sent.count < kPowerOnScheduleSlots ? sent.count : kPowerOnScheduleSlots;
        for (int i = 0; i < count; ++i) sent.slots[i] = VEXAAutoPowerSlotToUtc(sent.slots[i], west);
    }
    if (VEXABoardDeviceRequest(dev.get(), kBoardScheduleRequest, &sent) < 0) {
        VLIBC_SET_ERR(vlibc::kErrWrite);
        VLOG_ERR("set power-on schedule failed: %m");
        return -1;
    }
    if (record->enabled && VEXAHWPowerControlQuery(dev.get()) == 1) {
        (void)VEXASuperioEuPControl(0);  // logs its own failure; the schedule is already set
    }
    const int code = record->enabled ? kHWCommandAutoPowerOnSet : kHWCommandAutoPowerOnClear;
    if (VEXAHWCommandSend(code, 0, nullptr) < 0) VLOG_ERR("board command 0x%04X failed", code);
    return 0;
}
