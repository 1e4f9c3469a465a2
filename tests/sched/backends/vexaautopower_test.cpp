// The "vexaautopower" backend: the power schedule file, the board controller's power-on
// record and the power-off crontab lines, inside a virtual appliance.
#include "sched/backends/vexaautopower.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "platform/power_schedule.h"
#include "sched/include/vexaschedgetter.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"
#include "tests/sched/sched_appliance.h"

namespace {

using sched_test::kForeignLines;

// Drives the power backend, number -3, through the general task calls and compares the three
// places where an entry shows up: the schedule file, the requests the board received and the
// crontab. Bodies given to Inside print their results, and the test compares that text. Entries
// have no stored id: it is computed from their content, so the expected ids can be worked out by
// hand. File and ids hold local time, while the board is sent UTC. This constant is the part of a
// power-off crontab line after its five time fields.
constexpr const char *kCheckLine = "\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n";

// Creates an auto-power task; prints "<result> <id>".
int CreatePower(const char *args, int state, const char *week, unsigned hour, unsigned minute) {
    VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
    if (t == nullptr) return 1;
    (void)VEXASchedTaskSetBackend(t, -3);
    (void)VEXASchedTaskSetAppArgs(t, args);
    (void)VEXASchedTaskSetState(t, state);
    (void)VEXASchedTaskSetWeek(t, week);
    (void)VEXASchedTaskSetRunHour(t, hour);
    (void)VEXASchedTaskSetRunMin(t, minute);
    VLIBCErrSetCode(0);
    const int r = VEXASchedTaskSave(t);
    // The id is read after the save, so a new task shows the id computed from its content. A
    // refused one still shows -1, the mark of an unsaved task.
    std::printf("%d %d", r, t->id);
    VEXASchedTaskFree(t);
    return 0;
}

class AutoPowerTest : public sched_test::SchedApplianceTest {
protected:
    // Keeps the order of capture and skips requests that do not decode as a schedule record, so
    // back() is the latest record sent.
    std::vector<appliance::BoardSchedule> Schedules() {
        std::vector<appliance::BoardSchedule> out;
        for (const appliance::BoardRequest &r : app_->board_requests())
            if (auto s = appliance::DecodeBoardSchedule(r)) out.push_back(*s);
        return out;
    }
    // The same filter for command requests. The tests meet two codes: 0x5700 after an enabled
    // power-on entry was stored, 0x5701 when there is none.
    std::vector<int> Commands() {
        std::vector<int> out;
        for (const appliance::BoardRequest &r : app_->board_requests())
            if (auto c = appliance::DecodeBoardCommand(r)) out.push_back(c->command);
        return out;
    }
    // The values the super-I/O register was written with.
    std::vector<int> SuperioWrites() {
        std::vector<int> out;
        // The value is the last of three bytes. Without the cast to unsigned char a signed char
        // would turn 0xED into -19 instead of 237, and the comparisons below would fail.
        for (const appliance::BoardRequest &r : app_->board_requests())
            if (r.request == appliance::kSuperioWriteRequest && r.data.size() == 3)
                out.push_back(static_cast<unsigned char>(r.data[2]));
        return out;
    }
};

TEST(AutoPowerEntry, PacksAndDerivesIds) {
    const VEXA_POWER_SCHED_ENTRY e{1, 62, 7, 30};
    // One byte per field, from the top: enabled, weekdays, hour, minute. 1*16777216 + 62*65536 +
    // 7*256 + 30 = 20842270. In the weekday mask Sunday is 1, Monday 2 and Saturday 64, so 62 is
    // Monday to Friday.
    EXPECT_EQ(VEXAPowerSchedPack(e), 20842270);
    const VEXA_POWER_SCHED_ENTRY back = VEXAPowerSchedUnpack(20842270);
    EXPECT_EQ(back.enabled, 1);
    EXPECT_EQ(back.weekdays, 62);
    EXPECT_EQ(back.hour, 7);
    EXPECT_EQ(back.minute, 30);
    long id = 0;
    ASSERT_TRUE(VEXASchedAutoPowerId(e, 0, &id));
    // The id is read in decimal: 60000000 for power-on, plus 10000000 when enabled, plus
    // weekdays*10000, hour*100 and minute. 60000000 + 10000000 + 620000 + 700 + 30 = 70620730.
    EXPECT_EQ(id, 70620730);
    ASSERT_TRUE(VEXASchedAutoPowerId(VEXA_POWER_SCHED_ENTRY{0, 127, 23, 5}, 1, &id));
    // Power-off starts at 80000000, and a disabled entry adds nothing for the flag: 80000000 +
    // 1270000 + 2300 + 5 = 81272305.
    EXPECT_EQ(id, 81272305);
    // Enabled must be 0 or 1. By the same sum a 2 would give 80010101, an id on the power-off side
    // for a power-on entry.
    EXPECT_FALSE(VEXASchedAutoPowerId(VEXA_POWER_SCHED_ENTRY{2, 1, 1, 1}, 0, &id));
    struct Side {
        long id;
        bool ours;
        int poweroff;
    };
    // Both ends of each range and their outer neighbours: 60000000 to 79999999 is power-on,
    // 80000000 to 99999999 is power-off. Small ids such as 7 belong to ordinary tasks, and a
    // negative id is not matched by its absolute value.
    for (const Side &s : {Side{60000000, true, 0}, Side{79999999, true, 0}, Side{80000000, true, 1},
                          Side{99999999, true, 1}, Side{59999999, false, 0}, Side{100000000, false, 0},
                          Side{7, false, 0}, Side{-70620730, false, 0}}) {
        int poweroff = -1;
        EXPECT_EQ(VEXASchedAutoPowerIdSide(s.id, &poweroff), s.ours) << s.id;
        if (s.ours) {
            EXPECT_EQ(poweroff, s.poweroff) << s.id;
        }
    }
}

TEST(AutoPowerEntry, LocalPowerOnTimesBecomeUtc) {
    struct Case {
        const char *what;
        VEXA_POWERON_SLOT local;
        long west;
        VEXA_POWERON_SLOT utc;
    };
    // Slots are minute, hour, weekday mask; west is in seconds and is added to local time to give
    // UTC. Monday 07:30 with -32400 is 07:30 less nine hours, 22:30 the day before, so the mask
    // moves from 2 to 1. The shift wraps round the week, Sunday 1 to Saturday 64, and back the
    // other way. At 05:10 less 5:30 only the minutes cross midnight, giving 23:40. A full mask of
    // 127 shifts onto itself.
    const Case cases[] = {
        {"UTC", {30, 7, 62}, 0, {30, 7, 62}},
        {"UTC+9 early on Monday is Sunday evening", {30, 7, 2}, -32400, {30, 22, 1}},
        {"UTC+9 early on Sunday is Saturday evening", {0, 1, 1}, -32400, {0, 16, 64}},
        {"UTC-5 late on Saturday is early Sunday", {0, 22, 64}, 18000, {0, 3, 1}},
        {"UTC+5:30 across midnight by the minutes", {10, 5, 2}, -19800, {40, 23, 1}},
        {"UTC-3:30 minutes carry an hour", {45, 10, 8}, 12600, {15, 14, 8}},
        {"every day stays every day", {0, 2, 127}, -32400, {0, 17, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const VEXA_POWERON_SLOT got = VEXAAutoPowerSlotToUtc(c.local, c.west);
        EXPECT_EQ(got.minute, c.utc.minute);
        EXPECT_EQ(got.hour, c.utc.hour);
        EXPECT_EQ(got.weekdays, c.utc.weekdays);
    }
}

TEST_F(AutoPowerTest, APowerOnTaskIsStoredByItsContentAndSentToTheBoard) {
    EXPECT_EQ(Inside([] { return CreatePower("poweron", 1, "0111110", 7, 30); }), "0 70620730");
    EXPECT_EQ(File("/etc/power_sched.conf"), "[Power On schedule]\n20842270\n[Power Off schedule]\n");
    const auto schedules = Schedules();
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].count, 1);
    EXPECT_EQ(schedules[0].enabled, 1);
    ASSERT_EQ(schedules[0].slots.size(), 1u);
    EXPECT_EQ(schedules[0].slots[0].minute, 30);
    // The hour arrives unshifted, so this test counts on local time being UTC; the next one covers
    // a zone with an offset.
    EXPECT_EQ(schedules[0].slots[0].hour, 7);
    EXPECT_EQ(schedules[0].slots[0].weekdays, 62);
    EXPECT_EQ(Commands(), std::vector<int>{0x5700});

    // Read back by id and in the list of every backend.
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr || VEXASchedTaskLoad(70620730, t) != 0) return 1;
        std::printf("%s|%d|%s|%s|%d|%u:%u|%s|%d|", t->name, t->backend, t->week, t->app_args, t->type,
                    t->run_hour, t->run_min, t->action, t->can_run_from_ui);
        VEXASchedTaskFree(t);
        VEXA_SCHED_TASK *list = nullptr;
        // The lookup works here without VEXASchedBackendInit because a load came first; the bodies
        // that begin with a lookup call it themselves.
        VEXA_SCHED_BACKEND *b = VEXASchedBackendFind(-3);
        std::printf("%d", b->list(&list, nullptr));
        for (VEXA_SCHED_TASK *x = list; x; x = x->next) std::printf(" %d:%s", x->id, x->name);
        VEXASchedTaskListFree(&list);
        return 0;
    });
    // One entry carries two names, "Poweron 0" from a load and "PowerOn task 0" from the list, so
    // neither can serve as a key. The 1 before the id is the list's return value, its number of
    // tasks.
    EXPECT_EQ(out, "Poweron 0|-3|0111110|poweron|2|7:30|#schedule:power_on#|0|1 70620730:PowerOn task 0");
}

TEST_F(AutoPowerTest, EastOfUtcAnEarlyPowerOnIsSentOnThePreviousWeekday) {
    const std::string out = Inside([] {
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        return CreatePower("poweron", 1, "0100000", 7, 30);  // Monday 07:30 local
    });
    // The id still holds the local day and time, Monday (2) at 07:30: 70000000 + 20000 + 730. In
    // the POSIX form of TZ the sign counts westward, so JST-9 lies nine hours east of UTC and only
    // the board's slot moves to Sunday 22:30.
    EXPECT_EQ(out, "0 70020730");
    const auto schedules = Schedules();
    ASSERT_EQ(schedules.size(), 1u);
    ASSERT_EQ(schedules[0].slots.size(), 1u);
    EXPECT_EQ(schedules[0].slots[0].hour, 22);
    EXPECT_EQ(schedules[0].slots[0].minute, 30);
    EXPECT_EQ(schedules[0].slots[0].weekdays, 1);  // Sunday, in UTC
}

TEST_F(AutoPowerTest, PowerOffEntriesBecomeFeasibilityCheckLines) {
    // Two check lines that match no entry are planted beforehand. They must be gone afterwards
    // while the foreign lines stay, so the backend recognises its own lines by the command and
    // writes them anew.
    ASSERT_TRUE(app_->WriteFile("/etc/crontab", std::string(kForeignLines) + "0\t1\t*\t*\t*" + kCheckLine +
                                                    "0\t2\t*\t*\t3" + kCheckLine));
    // Monday and Friday are 2 + 32 = 34, hence 80000000 + 10000000 + 340000 + 2315 = 90342315. The
    // crontab writes the same mask as 1,5.
    EXPECT_EQ(Inside([] { return CreatePower("poweroff", 1, "0100010", 23, 15); }), "0 90342315");
    EXPECT_EQ(Inside([] { return CreatePower("poweroff", 0, "1111111", 1, 0); }), "0 81270100");
    EXPECT_EQ(Inside([] { return CreatePower("poweroff", 1, "1111111", 6, 5); }), "0 91270605");
    // The disabled 01:00 entry has no line here, yet it stays in the schedule file with its flag
    // at 0. All seven days are written as a star.
    EXPECT_EQ(File("/etc/crontab"),
              std::string(kForeignLines) + "15\t23\t*\t*\t1,5" + kCheckLine + "5\t6\t*\t*\t*" + kCheckLine);
    EXPECT_EQ(File("/etc/power_sched.conf"), "[Power On schedule]\n[Power Off schedule]\n" +
                                                 std::to_string(VEXAPowerSchedPack({1, 34, 23, 15})) + "\n" +
                                                 std::to_string(VEXAPowerSchedPack({0, 127, 1, 0})) + "\n" +
                                                 std::to_string(VEXAPowerSchedPack({1, 127, 6, 5})) + "\n");
    // No power-on entry: the board gets an empty record and the clear command.
    const auto schedules = Schedules();
    ASSERT_FALSE(schedules.empty());
    EXPECT_EQ(schedules.back().count, 0);
    EXPECT_EQ(schedules.back().enabled, 0);
    EXPECT_EQ(Commands().back(), 0x5701);

    // Deleting the first entry takes its line away; an id that is not there changes nothing.
    const std::string out = Inside([] {
        if (VEXASchedBackendInit() != 0) return 1;
        VEXA_SCHED_BACKEND *b = VEXASchedBackendFind(-3);
        const int first = b->del(90342315);
        const int again = b->del(90342315);
        std::printf("%d %d", first, again);
        return 0;
    });
    // del returns how many entries it removed, so 0 means not found and is no error.
    EXPECT_EQ(out, "1 0");
    EXPECT_EQ(File("/etc/crontab"), std::string(kForeignLines) + "5\t6\t*\t*\t*" + kCheckLine);
}

TEST_F(AutoPowerTest, AppArgumentsOtherThanPowerOnAndOffAreRefused) {
    ASSERT_TRUE(
        app_->WriteFile("/etc/power_sched.conf", "[Power On schedule]\n20842270\n[Power Off schedule]\n"));
    // The trailing space in "poweron " shows that the argument is compared whole, neither trimmed
    // nor by prefix.
    for (const char *args : {"reboot", "", "poweron "}) {
        SCOPED_TRACE(args);
        const std::string a = args;
        EXPECT_EQ(Inside([a] { return CreatePower(a.c_str(), 1, "1111111", 3, 0); }), "-1 -1");
        EXPECT_TRUE(Logged("Invalid app args for power [" + a + "]"));
    }
    EXPECT_EQ(File("/etc/power_sched.conf"), "[Power On schedule]\n20842270\n[Power Off schedule]\n");
    // Together with the unchanged file this fixes the order: the argument is checked before
    // anything is written or sent.
    EXPECT_TRUE(app_->board_requests().empty());
}

TEST_F(AutoPowerTest, EditKeepsTheOldIdUntilListedAgain) {
    ASSERT_TRUE(
        app_->WriteFile("/etc/power_sched.conf", "[Power On schedule]\n20842270\n[Power Off schedule]\n"));
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr || VEXASchedTaskLoad(70620730, t) != 0) return 1;
        (void)VEXASchedTaskSetRunHour(t, 9);
        if (VEXASchedTaskSave(t) != 0) return 2;
        std::printf("%d ", t->id);
        VEXA_SCHED_TASK *list = nullptr;
        VEXASchedBackendFind(-3)->list(&list, nullptr);
        std::printf("%d", list ? list->id : -1);
        VEXASchedTaskListFree(&list);
        VEXASchedTaskFree(t);
        return 0;
    });
    // Changing the hour from 7 to 9 changes the content and so the id, from ...0730 to ...0930,
    // but the saved record keeps the old one. A caller that wants to load or delete the entry
    // after an edit has to list again to learn its new id.
    EXPECT_EQ(out, "70620730 70620930");
}

TEST_F(AutoPowerTest, RunChecksPowerOffOnlyAndEuPFollowsTheWakeSources) {
    ASSERT_TRUE(app_->WriteFile("/usr/vexa/bin/vexa_poweroff_feasible_check", "#!/bin/sh\nexit 4\n", 0755));
    ASSERT_TRUE(app_->WriteFile("/etc/power_sched.conf",
                                "[Power On schedule]\n20842270\n[Power Off schedule]\n" +
                                    std::to_string(VEXAPowerSchedPack({1, 127, 23, 0})) + "\n"));
    const std::string out = Inside([] {
        if (VEXASchedBackendInit() != 0) return 1;
        VEXA_SCHED_BACKEND *b = VEXASchedBackendFind(-3);
        // The first id is the power-on entry, the second the power-off entry at 23:00 every day:
        // 90000000 + 1270000 + 2300.
        for (long id : {70620730L, 91272300L}) {
            VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
            if (t == nullptr || VEXASchedTaskLoad(id, t) != 0) return 2;
            int status = 0;
            // Filled beforehand so that the empty comment expected for the first entry proves that
            // run clears the buffer.
            char comment[8] = "x";
            const int r = b->run(t, &status, comment, sizeof comment);
            std::printf("%d:%d:%s ", r, status, comment);
            VEXASchedTaskFree(t);
        }
        return 0;
    });
    // The power-on entry ends with status 3, as a successful command does in the other backend,
    // though the check program would exit with 4. Only the power-off entry runs that program:
    // status 7 with its exit code as the comment.
    EXPECT_EQ(out, "0:3: 0:7:4 ");

    // The board can power on by schedule (query answers 1) and an entry is enabled: the
    // EuP bits are cleared. With the query answering 0 and no wake-on-LAN they are set.
    appliance::BoardAnswers answers;
    answers.power_control = 1;
    answers.superio = 0xFF;
    app_->SetBoardAnswers(answers);
    // Drops the requests captured so far, so that the writes compared below come from the next
    // call alone.
    app_->ClearCaptures();
    EXPECT_EQ(Inside([] { return VEXAEuPStatusModify() == 0 ? 0 : 1; }), "");
    // 0xFF without the bits 0x12 is 0xED: the register is read, only these two bits change and the
    // others are written back as they were.
    EXPECT_EQ(SuperioWrites(), std::vector<int>{0xFF & ~0x12});
    answers.power_control = 0;
    // The opposite starting value makes the change visible; from 0xFF, setting the bits would
    // write back the same number.
    answers.superio = 0;
    app_->SetBoardAnswers(answers);
    app_->ClearCaptures();
    EXPECT_EQ(Inside([] { return VEXAEuPStatusModify() == 0 ? 0 : 1; }), "");
    EXPECT_EQ(SuperioWrites(), std::vector<int>{0x12});
    answers.power_control = 2;  // nothing to do
    app_->SetBoardAnswers(answers);
    app_->ClearCaptures();
    EXPECT_EQ(Inside([] { return VEXAEuPStatusModify() == 0 ? 0 : 1; }), "");
    EXPECT_TRUE(SuperioWrites().empty());
}

TEST_F(AutoPowerTest, WakeOnLanNeedsTheModelsSupportAndAnOptionOtherThanD) {
    struct Case {
        const char *defaults, *live;
        int want;
    };
    // Support comes from the defaults file and the option from the live one, and both must agree.
    // A missing option counts as off, just like "d". Both files are rewritten for each row, so no
    // row sees the values of the one before.
    const Case cases[] = {
        {"support_wol=\"yes\"\n", "eth0_wol_options=\"g\"\n", 1},
        {"support_wol=\"yes\"\n", "eth0_wol_options=\"d\"\n", 0},
        {"support_wol=\"yes\"\n", "", 0},
        {"support_wol=\"no\"\n", "eth0_wol_options=\"g\"\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.defaults) + c.live);
        ASSERT_TRUE(app_->WriteFile("/etc.defaults/vexainfo.conf", c.defaults));
        ASSERT_TRUE(app_->WriteFile("/etc/vexainfo.conf", c.live));
        EXPECT_EQ(Inside([] {
                      std::printf("%d", VEXANetWolIsEnabled("eth0"));
                      return 0;
                  }),
                  std::to_string(c.want));
    }
}

}  // namespace
