// /etc/power_sched.conf: any text gives at most the asked number of entries of one side,
// each as its packed number says, and the entries written in the file's layout read back.
//
// Input: one byte of the largest count to read, then the file.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/power_schedule.h"

namespace {

bool Same(const VEXA_POWER_SCHED_ENTRY &a, const VEXA_POWER_SCHED_ENTRY &b) {
    return a.enabled == b.enabled && a.weekdays == b.weekdays && a.hour == b.hour && a.minute == b.minute;
}

// What an entry becomes once packed: each field cut to its bits.
VEXA_POWER_SCHED_ENTRY Packed(const VEXA_POWER_SCHED_ENTRY &e) {
    return VEXAPowerSchedUnpack(VEXAPowerSchedPack(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    vos_fuzz::Input in(data, size);
    const int max = in.Byte() % (kPowerSchedMaxEntries + 1);
    const std::string path = vos_fuzz::ScratchPath("power_sched.conf");
    vos_fuzz::WriteFile(path, in.Rest());

    std::vector<VEXA_POWER_SCHED_ENTRY> side[2];
    for (int off = 0; off <= 1; ++off) {
        // Exactly `max` slots: ASan catches a write past them.
        std::vector<VEXA_POWER_SCHED_ENTRY> entries(static_cast<size_t>(max));
        const int n = VEXAAutoPowerConfGetIn(path.c_str(), off, max, entries.data());
        FUZZ_CHECK(n >= -1 && n <= max);
        if (n > 0) side[off].assign(entries.begin(), entries.begin() + n);
    }

    // Both sides written as the writer lays them out and read again.
    std::string text = std::string("[") + kPowerOnSection + "]\n";
    for (const VEXA_POWER_SCHED_ENTRY &e : side[0]) text += std::to_string(VEXAPowerSchedPack(e)) + "\n";
    text += std::string("[") + kPowerOffSection + "]\n";
    for (const VEXA_POWER_SCHED_ENTRY &e : side[1]) text += std::to_string(VEXAPowerSchedPack(e)) + "\n";
    vos_fuzz::WriteFile(path, text);
    for (int off = 0; off <= 1; ++off) {
        std::vector<VEXA_POWER_SCHED_ENTRY> entries(kPowerSchedMaxEntries);
        const int n = VEXAAutoPowerConfGetIn(path.c_str(), off, kPowerSchedMaxEntries, entries.data());
        FUZZ_CHECK(n == static_cast<int>(side[off].size()));
        for (int i = 0; i < n; ++i)
            FUZZ_CHECK(Same(entries[static_cast<size_t>(i)], Packed(side[off][static_cast<size_t>(i)])));
    }
    return 0;
}
