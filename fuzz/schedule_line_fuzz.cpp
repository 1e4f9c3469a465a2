// Crontab schedule lines: any crontab text gives a schedule within its ranges or a
// refusal, and a valid schedule written as a line reads back as the same schedule.
//
// Input: the text to look for, then the crontab.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    vos_fuzz::Input in(data, size);
    const std::string text = vos_fuzz::CString(in.Line());
    const std::string crontab = vos_fuzz::ScratchPath("crontab");
    vos_fuzz::WriteFile(crontab, in.Rest());

    VEXASCHEDULE sched{};
    const int got = VEXAScheduleGetIn(crontab.c_str(), text.c_str(), &sched);
    FUZZ_CHECK(got >= -1 && got <= 1);
    if (got != 1) return 0;
    FUZZ_CHECK((sched.weekdays & ~127) == 0);
    FUZZ_CHECK(sched.first_hour >= 0 && sched.first_hour <= 23 && sched.last_hour >= 0 &&
               sched.last_hour <= 23);
    FUZZ_CHECK(sched.interval >= 0 && sched.interval <= 23 && sched.runs_per_day >= 1 - 23);
    FUZZ_CHECK(std::memchr(sched.command, '\0', sizeof sched.command) != nullptr);
    FUZZ_CHECK(std::strpbrk(sched.command, " \t\n") == nullptr);
    if (!vexa::ScheduleIsValid(sched)) return 0;

    // Written and read again. One run a day is written as its first hour alone.
    char line[1200];
    if (!vexa::ScheduleFormatLine(sched, line, sizeof line)) return 0;  // the writers refuse it
    vos_fuzz::WriteFile(crontab, std::string(line) + "\n");
    VEXASCHEDULE back{};
    FUZZ_CHECK(VEXAScheduleGetIn(crontab.c_str(), sched.command, &back) == 1);
    VEXASCHEDULE want = sched;
    if (want.interval == 0 || want.first_hour == want.last_hour) {
        want.last_hour = want.first_hour;
        want.interval = 0;
        want.runs_per_day = 1;
    }
    FUZZ_CHECK(back.weekdays == want.weekdays);
    FUZZ_CHECK(back.first_hour == want.first_hour && back.last_hour == want.last_hour);
    FUZZ_CHECK(back.interval == want.interval && back.runs_per_day == want.runs_per_day);
    FUZZ_CHECK(back.minute == want.minute);
    FUZZ_CHECK(std::strcmp(back.command, want.command) == 0);
    return 0;
}
