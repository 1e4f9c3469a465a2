/*
 * Keeps the power schedule file and applies wake-up settings to the board hardware. Reading finds
 * one section and unpacks its numbers; writing takes the lock, reads the side not being replaced,
 * and rewrites both sections together. Programming the board works on a record handed in by the
 * caller, not on the file: its slots are shifted to UTC and sent to the device. The low-power
 * switches are chosen separately, from the wake-on-LAN settings and the file's power-on side, and
 * set by reading and writing one register. Failures that come after the schedule has reached the
 * board are logged and not returned.
 */
#include "platform/power_schedule.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_section.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "platform/hw_command.h"

// The power schedule file.
namespace {
constexpr int kLockWaitSec = 10;
}  // namespace

// Bits 24, 16, 8 and 0 start the four fields. Masking cuts a field to its width rather than
// checking it: an hour of 32 is stored as 0, and so is an enabled value of 2.
int32_t VEXAPowerSchedPack(const VEXA_POWER_SCHED_ENTRY &e) {
    const uint32_t v = (static_cast<uint32_t>(e.enabled & 1) << 24) |
                       (static_cast<uint32_t>(e.weekdays & 127) << 16) |
                       (static_cast<uint32_t>(e.hour & 31) << 8) | static_cast<uint32_t>(e.minute & 63);
    return static_cast<int32_t>(v);
}

// The conversion to unsigned makes the shifts plain bit moves; the narrowing to uint8_t then keeps
// the lowest 8 bits of each. Hours and minutes are not range-checked here.
VEXA_POWER_SCHED_ENTRY VEXAPowerSchedUnpack(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    return VEXA_POWER_SCHED_ENTRY{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int VEXAAutoPowerConfGet(int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries) {
    return VEXAAutoPowerConfGetIn(kPowerSchedConfPath, poweroff, max, entries);
}

int VEXAAutoPowerConfGetIn(const char *path, int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries) {
    static constexpr const char *kModule = "power_sched_conf";
    if (path == nullptr || entries == nullptr || max < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::UniqueFile in{std::fopen(path, "re")};
    if (!in) {
        // No file is an empty schedule, so the writer can go on with nothing to preserve.
        if (errno == ENOENT) return 0;
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    const char *section = poweroff ? kPowerOffSection : kPowerOnSection;
    vlibc::LineReader lines(in.get());
    bool found = false;
    while (!found && lines.Next()) {
        const std::string_view l = lines.view();
        found = VLIBCFileMatchSection(l.data(), static_cast<int>(l.size()), section) == 1;
    }
    if (!found) {
        // A file that could not be read to its end is not known to lack the section.
        VLIBC_SET_ERR(lines.error() ? vlibc::kErrRead : vlibc::kErrNotFound);
        return -1;
    }
    int count = 0;
    while (count < max && lines.Next()) {
        const char *l = lines.data();
        if (l[0] == '[') break;  // the next section
        if (!std::isdigit(static_cast<unsigned char>(l[0]))) continue;
        entries[count++] = VEXAPowerSchedUnpack(static_cast<int32_t>(std::atoi(l)));
    }
    // Next() returning false can mean a read failure as well as the end, and a short list taken
    // for complete would make the writer drop the rest.
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    return count;
}

int VEXAAutoPowerConfSet(int poweroff, int count, const VEXA_POWER_SCHED_ENTRY *entries) {
    static constexpr const char *kModule = "power_sched_conf";
    if (count < 0 || (count > 0 && entries == nullptr)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Held from here over both the read and the rewrite: the file is replaced as a whole, so a
    // change to the other side made in between would be lost.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kPowerSchedLockName, kLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("lock %s failed. %s", kPowerSchedConfPath, VLIBCErrFormat().c_str());
        return -1;
    }
    VEXA_POWER_SCHED_ENTRY other[kPowerSchedMaxEntries];
    int other_count = VEXAAutoPowerConfGet(!poweroff, kPowerSchedMaxEntries, other);
    // A file without the other side's section has no entries for it. A file that cannot be
    // opened or read may well have them: written empty they would be lost, so nothing is
    // written.
    if (other_count < 0 && VLIBCErrGet() != vlibc::kErrNotFound) {
        VLOG_ERR("read %s failed. %s", kPowerSchedConfPath, VLIBCErrFormat().c_str());
        return -1;
    }
    if (other_count < 0) other_count = 0;
    const VEXA_POWER_SCHED_ENTRY *on = poweroff ? other : entries;
    const VEXA_POWER_SCHED_ENTRY *off = poweroff ? entries : other;
    const int on_count = poweroff ? other_count : count;
    const int off_count = poweroff ? count : other_count;

    vlibc::FileOwner owner;
    int code = vlibc::OwnerForRewrite(kPowerSchedConfPath, &owner);
    vlibc::FileRewrite rw;
    if (code == 0) code = rw.Begin(kPowerSchedConfPath, owner);
    if (code == 0) {
        std::fprintf(rw.out(), "[%s]\n", kPowerOnSection);
        for (int i = 0; i < on_count; ++i) std::fprintf(rw.out(), "%d\n", VEXAPowerSchedPack(on[i]));
        std::fprintf(rw.out(), "[%s]\n", kPowerOffSection);
        for (int i = 0; i < off_count; ++i) std::fprintf(rw.out(), "%d\n", VEXAPowerSchedPack(off[i]));
        code = rw.Commit();  // a failed write shows in the stream's error state here
    }
    if (code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("write %s failed. %s", kPowerSchedConfPath, VLIBCErrFormat().c_str());
        return -1;
    }
    return on_count + off_count;
}

// The power-on schedule sent to the board controller, in UTC.
namespace {

// Seconds west of UTC right now: the zone's standard offset, less the daylight-saving
// shift while it is in force (the shift being how far the current local time moves when
// read as standard time).
long CurrentWestOffset() {
    ::tzset();
    // timezone holds the standard offset without daylight saving. For a zone one hour east it is
    // -3600; in summer, 14:00 local read as standard time lies 3600 seconds after now, so west
    // becomes -7200.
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
    // Division and remainder both round toward zero, so hours and minutes carry the offset's sign:
    // -19800 (UTC+5:30) gives -5 and -30. Monday 00:15 then becomes minute -15, corrected to 45
    // with carry -1, and hour 0 - 1 - 5 + 24 = 18, which is Sunday 18:45.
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
    // The added 24 keeps the sum above zero for real offsets, so the division and remainder below
    // need no sign handling: 18 / 24 - 1 is -1, the day before.
    const int hour = slot.hour + carry + hours + 24;
    const int day_shift = hour / 24 - 1;  // -1 the day before, 0 the same day, 1 the day after
    unsigned weekdays = 0;
    for (int day = 0; day < 7; ++day) {
        if ((slot.weekdays & (1u << day)) == 0) continue;
        // The remainder of a negative number is negative, hence the + 7 and second remainder:
        // Sunday moved back is -1, then 6, Saturday.
        weekdays |= 1u << (((day + day_shift) % 7 + 7) % 7);
    }
    return VEXA_POWERON_SLOT{static_cast<uint8_t>(minute), static_cast<uint8_t>(hour % 24),
                             static_cast<uint8_t>(weekdays)};
}

int VEXAAutoPowerOnHwSet(const VEXA_POWERON_SCHEDULE *record) {
    static constexpr const char *kModule = "auto_power_on_hw_set";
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
    // Converted in a copy, so the caller's record stays in local time and can be sent again
    // without a second shift.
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
    // A failure here is logged but the result is still 0, as the device has already accepted the
    // schedule.
    if (VEXAHWCommandSend(code, 0, nullptr) < 0) VLOG_ERR("board command 0x%04X failed", code);
    return 0;
}

// The EuP switches: low standby power unless something must be able to wake the appliance.
namespace {
constexpr const char *kNetifNumPath = "/proc/sys/kernel/vexa_internal_netif_num";
constexpr const char *kDefaultsConf = "/etc.defaults/vexainfo.conf";

// The internal network interfaces: the kernel's count when it has one above 0, else
// "maxlanport" of the defaults file, else 1.
int InternalInterfaces() {
    vlibc::UniqueFile f{std::fopen(kNetifNumPath, "re")};
    int n = 0;
    if (f && std::fscanf(f.get(), "%d", &n) == 1 && n > 0) return n;
    char value[32];
    // atoi gives 0 for text that is not a number, which the caller has to refuse; the fallback of
    // 1 applies when the key yields no value.
    if (VLIBCFileGetKeyValue(kDefaultsConf, "maxlanport", value, sizeof value, 0) > 0)
        return std::atoi(value);
    return 1;
}
}  // namespace

int VEXANetWolIsEnabled(const char *name) {
    static constexpr const char *kModule = "net_wol_is_enabled";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    if (VLIBCFileCheckKeyValue(kDefaultsConf, "support_wol", "yes", 0) != 1) return 0;
    char key[64];
    std::snprintf(key, sizeof key, "%s%s", name, "_wol_options");
    char value[32];
    if (VLIBCFileGetKeyValue("/etc/vexainfo.conf", key, value, sizeof value, 0) <= 0) return 0;
    // The whole string is compared: "d" alone turns it off, "dg" would count as enabled.
    return std::string_view(value) != "d" ? 1 : 0;
}

int VEXAEuPStatusModify() {
    static constexpr const char *kModule = "eup_status_modify";
    vlibc::UniqueFd dev = VEXABoardDeviceOpen();
    if (!dev) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    const int answer = VEXAHWPowerControlQuery(dev.get());
    // Answer 2 ends here with the switches left as they are; answer 0 leaves the schedule out of
    // the decision further down.
    if (answer == 2) return 0;
    dev.reset();  // the EuP control opens the device itself
    const int interfaces = InternalInterfaces();
    if (interfaces <= 0) {
        VLIBC_SET_ERR(vlibc::kErrChild);
        return -1;
    }
    bool wake = false;
    for (int i = 0; i < interfaces && !wake; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "eth%d", i);
        wake = VEXANetWolIsEnabled(name) == 1;
    }
    // The file is read only when no interface needs waking, so an unreadable schedule matters only
    // then; the return on failure comes before the register is touched.
    if (!wake && answer != 0) {
        VEXA_POWER_SCHED_ENTRY on[kPowerSchedMaxEntries];
        const int n = VEXAAutoPowerConfGet(0, kPowerSchedMaxEntries, on);
        if (n < 0) return -1;
        for (int i = 0; i < n && !wake; ++i) wake = on[i].enabled == 1;
    }
    (void)VEXASuperioEuPControl(wake ? 0 : 1);  // logs its own failure
    return 0;
}

int VEXASuperioEuPControl(int on) {
    static constexpr const char *kModule = "superio_eup_control";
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
    // 0x12 is bits 1 and 4, and the other bits of the value read are kept: 0x81 becomes 0x93 when
    // set and returns to 0x81 when cleared.
    reg.value = static_cast<uint8_t>(on ? (reg.value | 0x12) : (reg.value & ~0x12));
    if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioWriteRequest, &reg) < 0) {
        VLOG_ERR("superio write faild.");
        return -1;
    }
    return 0;
}
