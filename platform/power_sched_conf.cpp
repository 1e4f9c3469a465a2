// The power schedule file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_section.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "platform/power_schedule.h"

namespace {
static constexpr const char *kModule = "power_sched_conf";
constexpr int kLockWaitSec = 10;
}  // namespace

// Each field is masked to its own width before shifting, so an oversized value loses its high bits
// and cannot spill into its neighbour: {1, 127, 23, 5} gives 16777216 + 8323072 + 5888 + 5 =
// 25106181. The largest result is 0x017F1F3F, so the written number has no minus sign, which the
// reader's digit test relies on.
int32_t VEXAPowerSchedPack(const VEXA_POWER_SCHED_ENTRY &e) {
    const uint32_t v = (static_cast<uint32_t>(e.enabled & 1) << 24) |
                       (static_cast<uint32_t>(e.weekdays & 127) << 16) |
                       (static_cast<uint32_t>(e.hour & 31) << 8) | static_cast<uint32_t>(e.minute & 63);
    return static_cast<int32_t>(v);
}

// Takes whole bytes without the masks used for packing, so a number edited by hand can yield an
// hour or minute out of range; 25106181 gives back 1, 127, 23, 5.
VEXA_POWER_SCHED_ENTRY VEXAPowerSchedUnpack(int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    return VEXA_POWER_SCHED_ENTRY{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int VEXAAutoPowerConfGet(int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries) {
    return VEXAAutoPowerConfGetIn(kPowerSchedConfPath, poweroff, max, entries);
}

int VEXAAutoPowerConfGetIn(const char *path, int poweroff, int max, VEXA_POWER_SCHED_ENTRY *entries) {
    if (path == nullptr || entries == nullptr || max < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::UniqueFile in{std::fopen(path, "re")};
    if (!in) {
        // A missing file means no schedule yet and reads as zero entries, while other open
        // failures are errors.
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
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return -1;
    }
    int count = 0;
    // The count is tested first, so with the array full no further line is read and nothing is
    // stored past max entries.
    while (count < max && lines.Next()) {
        const char *l = lines.data();
        if (l[0] == '[') break;  // the next section
        // Blank lines and lines starting with other text are skipped and take no place in the
        // array.
        if (!std::isdigit(static_cast<unsigned char>(l[0]))) continue;
        entries[count++] = VEXAPowerSchedUnpack(static_cast<int32_t>(std::atoi(l)));
    }
    return count;
}

int VEXAAutoPowerConfSet(int poweroff, int count, const VEXA_POWER_SCHED_ENTRY *entries) {
    if (count < 0 || (count > 0 && entries == nullptr)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Taken before the other side is read, so another writer using this lock cannot change that
    // side between the read and the rewrite.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kPowerSchedLockName, kLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("lock %s failed. %s", kPowerSchedConfPath, VLIBCErrFormat().c_str());
        return -1;
    }
    VEXA_POWER_SCHED_ENTRY other[kPowerSchedMaxEntries];
    int other_count = VEXAAutoPowerConfGet(!poweroff, kPowerSchedMaxEntries, other);
    if (other_count < 0) other_count = 0;  // an unreadable other side is written empty
    const VEXA_POWER_SCHED_ENTRY *on = poweroff ? other : entries;
    const VEXA_POWER_SCHED_ENTRY *off = poweroff ? entries : other;
    const int on_count = poweroff ? other_count : count;
    const int off_count = poweroff ? count : other_count;

    vlibc::FileOwner owner;
    int code = vlibc::OwnerForRewrite(kPowerSchedConfPath, &owner);
    vlibc::FileRewrite rw;
    if (code == 0) code = rw.Begin(kPowerSchedConfPath, owner);
    if (code == 0) {
        // Both headings are written even with no entries below them, so a later read of an empty
        // side finds its section and returns 0 rather than an error.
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
