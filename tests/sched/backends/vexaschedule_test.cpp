// The "vexaschedule" backend and the task store, inside a virtual appliance.
#include "sched/backends/vexaschedule.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "sched/include/vexaschedgetter.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"
#include "tests/sched/sched_appliance.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using sched_test::kForeignLines;
using sched_test::Section;

// Checks the ordinary task backend, number -2, from the store down to the crontab. The store
// exists as two files with equal content, under /tmp and under /usr/vexa/etc, and each task is a
// section headed by its id. Saving a new task takes the lowest free id, writes its section and
// rebuilds the scheduler's crontab lines; deleting one undoes both. Tests seed the store with
// Store, make their calls in a body given to Inside, then compare its printed text and the files.
// Sections that cannot be read still hold their ids, and a crontab sync also signals the cron
// daemon.
class VexaScheduleTest : public sched_test::SchedApplianceTest {};

// A new weekly task as a caller builds one, saved; prints its new id or "fail".
int SaveNew(const char *name, const char *cmd, int state = 1) {
    VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
    if (t == nullptr) return 1;
    (void)VEXASchedTaskSetName(t, name);
    (void)VEXASchedTaskSetCmd(t, cmd);
    (void)VEXASchedTaskSetApp(t, "VEXA.WUI.Backup");
    (void)VEXASchedTaskSetState(t, state);
    (void)VEXASchedTaskSetRunHour(t, 2);
    (void)VEXASchedTaskSetRunMin(t, 30);
    const int r = VEXASchedTaskSave(t);
    long id = 0;
    (void)VEXASchedTaskGetId(&id, t);
    // The prefix keeps a failed save from passing as a good one: the body returns 0 either way, so
    // only the printed text tells them apart.
    std::printf("%s%ld", r == 0 ? "" : "fail:", id);
    VEXASchedTaskFree(t);
    return 0;
}

TEST(VexaScheduleLine, FieldsFollowTheType) {
    struct Case {
        int32_t type;
        const char *week;
        unsigned repeat, last;
        const char *want;
    };
    // Hours start at the run hour and step by the repeat value while they do not pass the last
    // hour: 8, 12, 16 with 20 beyond 17, or 8, 15, 22 with 29 beyond 23. A repeat of 0, or a last
    // hour before the run hour, leaves the run hour alone. The week counts only for weekly tasks,
    // where no chosen day leaves the field empty. Once and yearly tasks give the same day and
    // month fields, as a crontab line has no year.
    const Case cases[] = {
        // The example weekly task 7: run 08:30, every 4 hours until 17, Monday to Friday.
        {VEXA_SCHED_TYPE_WEEKLY, "0111110", 4, 17,
         "30\t8,12,16\t*\t*\t1,2,3,4,5\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_WEEKLY, "0000000", 0, 0, "30\t8\t*\t*\t\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_DAILY, "1111111", 0, 3, "30\t8\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_DAILY, "1111111", 5, 3, "30\t8\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_MONTHLY, "1111111", 0, 0, "30\t8\t21\t*\t*\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_ONCE, "1111111", 0, 0, "30\t8\t21\t11\t*\troot\t/tmp/vexaschedtask --run id=7\n"},
        {VEXA_SCHED_TYPE_YEARLY, "1111111", 7, 23,
         "30\t8,15,22\t21\t11\t*\troot\t/tmp/vexaschedtask --run id=7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        // Zeroed memory instead of VEXASchedTaskAlloc, so the line depends only on the fields set
        // here and not on a backend's defaults.
        auto *t = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
        t->id = 7;
        t->type = c.type;
        std::snprintf(t->week, sizeof t->week, "%s", c.week);
        t->run_min = 30;
        t->run_hour = 8;
        t->repeat_hour = c.repeat;
        t->last_work_hour = c.last;
        t->start_day = 21;
        t->start_month = 11;
        char line[256];
        VEXASchedCrontabLine(t, line, sizeof line);
        EXPECT_STREQ(line, c.want);
        std::free(t);
    }
}

TEST_F(VexaScheduleTest, NextFreeIdFillsTheFirstGap) {
    struct Case {
        std::vector<long> ids;
        long want;
    };
    // The order in the store does not matter: 5, 1, 2 gives 3 just as 1, 2, 5 does. Only a run
    // without gaps from 1 leads to a number past the highest.
    const Case cases[] = {{{}, 1}, {{2, 3}, 1}, {{1, 2, 5}, 3}, {{1, 2, 3}, 4}, {{5, 1, 2}, 3}};
    for (const Case &c : cases) {
        std::string store;
        for (long id : c.ids) store += Section(id);
        Store(store);
        const std::string out = Inside([] {
            long id = 0;
            if (VEXASchedNextFreeId(&id) != 0) return 1;
            std::printf("%ld", id);
            return 0;
        });
        EXPECT_EQ(out, std::to_string(c.want)) << ::testing::PrintToString(c.ids);
    }
}

TEST_F(VexaScheduleTest, NewTasksNeverTakeTheSectionOfATaskThatFailsToRead) {
    // Tasks 1 and 2 cannot be read (no run min; a start day that is not a number), but
    // their sections are still theirs: the next id is 3, and creating it leaves them as
    // they are. A section named 7 holding the id 5 keeps the id 7 from new tasks.
    std::string no_run_min = Section(1);
    // Ten characters, the whole line with its line feed, so the section lacks the key altogether
    // instead of holding an empty value.
    no_run_min.erase(no_run_min.find("run min=0\n"), 10);
    const std::string two = Section(2, "start day=3x\n");
    std::string seven = Section(5);
    // Only the heading changes; the id inside the section stays 5, so heading and content
    // disagree.
    seven.replace(0, 3, "[7]");
    // The headings in use are 1, 2, 4, 6 and 7. New tasks therefore get 3, then 5, then 8. The 5
    // inside section 7 does not block the id 5, because the heading decides who owns an id.
    Store(no_run_min + two + Section(4) + Section(6) + seven);
    EXPECT_EQ(Inside([] {
                  long id = 0;
                  if (VEXASchedNextFreeId(&id) != 0) return 1;
                  std::printf("%ld ", id);
                  return SaveNew("", "/usr/bin/new --one");
              }),
              "3 3");
    EXPECT_EQ(Inside([] { return SaveNew("", "/usr/bin/new --two"); }), "5");
    EXPECT_EQ(Inside([] { return SaveNew("", "/usr/bin/new --three"); }), "8");
    const std::string store = File("/tmp/scheduled_tasks");
    // A prefix test again: both unreadable sections must still open the file byte for byte, so a
    // save may not drop or reformat what it cannot parse.
    EXPECT_EQ(store.rfind(no_run_min + two, 0), 0u) << store;
    EXPECT_NE(store.find(seven), std::string::npos) << store;
    EXPECT_NE(store.find("[3]\n"), std::string::npos) << store;
    EXPECT_EQ(File("/usr/vexa/etc/scheduled_tasks"), store);
}

TEST_F(VexaScheduleTest, SavingANewTaskThenEditingItKeepsOneSection) {
    EXPECT_EQ(Inside([] { return SaveNew("Nightly", "/usr/bin/backup --all"); }), "1");
    EXPECT_EQ(Inside([] { return SaveNew("", "/usr/bin/backup --home"); }), "2");
    const std::string store = File("/tmp/scheduled_tasks");
    EXPECT_EQ(File("/usr/vexa/etc/scheduled_tasks"), store);
    EXPECT_NE(store.find("name=Task 2\n"), std::string::npos) << store;  // an empty name becomes "Task <id>"
    // The command is not stored as typed; the load further down gives the plain text back.
    EXPECT_NE(store.find("cmd=L3Vzci9iaW4vYmFja3VwIC0tYWxs\n"), std::string::npos) << store;

    // Load task 1, change it and save it again: the same section is rewritten.
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr || VEXASchedTaskLoad(1, t) != 0) return 1;
        (void)VEXASchedTaskSetName(t, "Nightly\nrenamed");
        (void)VEXASchedTaskSetTypeWeekly(t);
        (void)VEXASchedTaskSetWeek(t, "0111110");
        if (VEXASchedTaskSave(t) != 0) return 2;
        long id = 0;
        (void)VEXASchedTaskGetId(&id, t);
        VEXA_SCHED_TASK *back = VEXASchedTaskAlloc();
        if (back == nullptr || VEXASchedTaskLoad(1, back) != 0) return 3;
        std::printf("%ld|%s|%s|%s", id, back->name, back->cmd, back->next_trigger_time);
        VEXASchedTaskFree(t);
        VEXASchedTaskFree(back);
        return 0;
    });
    // The line feed in the name came back as a space. The store keeps one key=value per line, so a
    // raw line feed would cut the name and begin a line of its own. The last field, the next
    // trigger time, is cut off before comparing.
    EXPECT_EQ(out.substr(0, out.rfind('|')), "1|Nightly renamed|/usr/bin/backup --all");
    const std::string after = File("/tmp/scheduled_tasks");
    size_t sections = 0;
    // Looks for the heading at every position, since an edit that appended a second [1] would
    // still load correctly and be noticed only by counting.
    for (size_t at = after.find("[1]\n"); at != std::string::npos; at = after.find("[1]\n", at + 1))
        ++sections;
    EXPECT_EQ(sections, 1u) << after;
    EXPECT_EQ(File("/usr/vexa/etc/scheduled_tasks"), after);
    // Both run at 02:30 as SaveNew sets them. The edited task 1 has its five weekdays, and task 2,
    // which was given no week, runs every day.
    EXPECT_EQ(File("/etc/crontab"), std::string(kForeignLines) +
                                        "30\t2\t*\t*\t1,2,3,4,5\troot\t/tmp/vexaschedtask --run id=1\n" +
                                        "30\t2\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=2\n");
}

TEST_F(VexaScheduleTest, DisabledTasksLoseTheirLineAndOtherLinesStayFirst) {
    // A scheduler line left over from before and a last foreign line without a line feed.
    ASSERT_TRUE(app_->WriteFile("/etc/crontab", "0\t1\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=9\n" +
                                                    std::string(kForeignLines) +
                                                    "5\t4\t*\t*\t*\troot\t/bin/last"));
    Store(Section(3) + Section(1, "", "disabled") + Section(2));
    struct stat before;
    ASSERT_EQ(stat(app_->HostPath("/etc/crontab").c_str(), &before), 0);
    // An uncommon mode is set after the first stat, so a rewrite that fell back on default
    // permissions would show. chmod leaves the inode number alone, so the value in before still
    // serves for the comparison below.
    ASSERT_EQ(chmod(app_->HostPath("/etc/crontab").c_str(), 0640), 0);
    EXPECT_EQ(Inside([] { return VEXASchedCrontabSync() == 0 ? 0 : 1; }), "");
    // The line for id 9 goes although no such task is stored. The unfinished last line gains its
    // line feed, without which the first generated line would be joined to it. Generated lines
    // follow by rising id, 2 then 3, while the store lists 3 first.
    EXPECT_EQ(File("/etc/crontab"), std::string(kForeignLines) + "5\t4\t*\t*\t*\troot\t/bin/last\n" +
                                        "0\t1\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=2\n" +
                                        "0\t1\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=3\n");
    struct stat after;
    ASSERT_EQ(stat(app_->HostPath("/etc/crontab").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);  // the rewrite keeps the file's mode
    EXPECT_NE(after.st_ino, before.st_ino);   // replaced whole, not written in place
}

TEST_F(VexaScheduleTest, SyncHangsUpTheCronDaemon) {
    Store(Section(1));
    const std::string out = Inside([] {
        // This child plays the cron daemon. It blocks SIGHUP so that the signal stays pending
        // until sigtimedwait takes it; left unblocked, its default action would end the process.
        // After five seconds without a signal it exits with 1, so a missing signal fails the test
        // instead of hanging it.
        const pid_t crond = fork();
        if (crond == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGHUP);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            timespec limit{5, 0};
            _exit(sigtimedwait(&set, nullptr, &limit) == SIGHUP ? 0 : 1);
        }
        FILE *f = std::fopen("/var/run/crond.pid", "w");
        std::fprintf(f, "%d\n", static_cast<int>(crond));
        std::fclose(f);
        // Gives the child time to block the signal before the sync sends it. A SIGHUP that came
        // earlier would kill the child, and the status printed below would be -1.
        usleep(50 * 1000);
        const int r = VEXASchedCrontabSync();
        int status = 0;
        waitpid(crond, &status, 0);
        std::printf("%d %d", r, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return 0;
    });
    EXPECT_EQ(out, "0 0");
}

TEST_F(VexaScheduleTest, TheLongestCommandSurvivesSaveAndLoad) {
    const std::string out = Inside([] {
        // The longest command tested is 16383 characters, 16384 bytes with the terminator. Each
        // added piece contains the length reached so far, so the text does not simply repeat and a
        // lost or shifted part would show. The loop overshoots and resize trims to the exact
        // length.
        std::string cmd = "/usr/bin/backup";
        while (cmd.size() < 16383) cmd += " --folder=/volume1/share" + std::to_string(cmd.size());
        cmd.resize(16383);
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr) return 1;
        (void)VEXASchedTaskSetCmd(t, cmd.c_str());
        if (VEXASchedTaskSave(t) != 0) return 2;
        VEXA_SCHED_TASK *back = VEXASchedTaskAlloc();
        if (back == nullptr || VEXASchedTaskLoad(t->id, back) != 0) return 3;
        // Prints one word instead of two texts of 16383 characters.
        std::printf("%s", std::string(back->cmd) == cmd ? "same" : "differs");
        VEXASchedTaskFree(t);
        VEXASchedTaskFree(back);
        return 0;
    });
    EXPECT_EQ(out, "same");
}

TEST_F(VexaScheduleTest, UnreadableSectionsFailTheirLoadAndAreLeftOutOfLists) {
    std::string no_run_min = Section(1);
    no_run_min.erase(no_run_min.find("run min=0\n"), 10);
    Store(no_run_min + Section(2, "start day=3x\n") + Section(3, "listable=3x\nstate=paused\n") + Section(4));
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr) return 1;
        const int one = VEXASchedTaskLoad(1, t);
        const int two = VEXASchedTaskLoad(2, t);
        const int three = VEXASchedTaskLoad(3, t);
        // The same record serves all three loads, and the fields printed are those left by the
        // third. "listable=3x" is read as 3, whereas "start day=3x" fails its load: flags tolerate
        // trailing text and the start day does not.
        std::printf("%d %d %d listable=%d state=%d |", one, two, three, t->listable, t->state);
        VEXA_SCHED_TASK *list = nullptr;
        // The list returns 2, the number of readable tasks; unreadable sections lower the count
        // without making the call fail.
        std::printf("%d", VEXASchedVexaScheduleList(&list, nullptr));
        for (VEXA_SCHED_TASK *x = list; x; x = x->next)
            std::printf(" %d", x->id);  // reverse order of discovery
        VEXASchedTaskListFree(&list);
        VEXASchedTaskFree(t);
        return 0;
    });
    // An unknown state leaves the record's state as the backend set it before reading: NotExisted.
    EXPECT_EQ(out, "-1 -1 0 listable=3 state=2 |2 4 3");
    EXPECT_TRUE(
        LoggedMatching(R"(Get hash value failed\. key:\[run min\]\. \[0x2000 sched_task_from_hash:\d+\])"));
    // The index is the field's row in the backend's table, so inserting or moving rows there
    // changes this message and this pattern.
    EXPECT_TRUE(LoggedMatching(R"(parm_table\[14\]\.fnFromHashStr failed\.)"));
}

TEST_F(VexaScheduleTest, LoadOfMinusOneGivesTheDefaultsAndBelowIsRefused) {
    Store(Section(1) + Section(2));
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr) return 1;
        // Dirties the record first. Seeing "Task 3" and year 0 afterwards proves that the defaults
        // overwrite old content and do not merely fill gaps.
        std::strcpy(t->name, "scratch");
        t->start_year = 1999;
        const int def = VEXASchedTaskLoad(-1, t);
        std::printf("%d|%d|%s|%u|%s|%s|%d|%d|%d %d|", def, t->id, t->name, t->start_year, t->week,
                    t->edit_dialog, t->state, t->type, t->can_edit_owner, t->can_run_task_same_time);
        // Cleared so that the code printed next must come from the refused load.
        VLIBCErrSetCode(0);
        const int below = VEXASchedTaskLoad(-2, t);
        std::printf("%d 0x%04X|", below, VLIBCErrGet());
        const int missing = VEXASchedTaskLoad(7, t);
        std::printf("%d 0x%04X", missing, VLIBCErrGet());
        VEXASchedTaskFree(t);
        return 0;
    });
    // With ids 1 and 2 taken, the default name already shows the next free id, 3, while the record
    // keeps -1 until it is saved. The two failures differ in their codes: 0x0D00 for an id below
    // -1, 0x2000 for a task that is not in the store.
    EXPECT_EQ(out, "0|-1|Task 3|0|1111111|VEXA.WUI.TaskScheduler.EditDialog|1|1|1 0|-1 0x0D00|-1 0x2000");
}

TEST_F(VexaScheduleTest, DeletingRemovesTheSectionAndItsLine) {
    Store(Section(1) + Section(2));
    // Writes the lines for both tasks first; without them the later comparison could not show that
    // a line was removed.
    ASSERT_EQ(Inside([] { return VEXASchedCrontabSync(); }), "");
    // A sync replaces the crontab by a new file, so an unchanged inode number shows that no
    // rewrite took place, which comparing the content could not.
    const ino_t crontab = vos_test::Inode(app_->HostPath("/etc/crontab"));
    // No such task: nothing is rewritten.
    EXPECT_EQ(Inside([] {
                  VEXASchedBackendInit();
                  std::printf("%d", VEXASchedBackendFind(-2)->del(5));
                  return 0;
              }),
              "0");
    EXPECT_EQ(vos_test::Inode(app_->HostPath("/etc/crontab")), crontab);
    EXPECT_EQ(Inside([] {
                  VEXASchedBackendInit();
                  std::printf("%d", VEXASchedBackendFind(-2)->del(1));
                  return 0;
              }),
              "1");
    EXPECT_EQ(File("/tmp/scheduled_tasks"), Section(2));
    EXPECT_EQ(File("/usr/vexa/etc/scheduled_tasks"), Section(2));
    EXPECT_EQ(File("/etc/crontab"),
              std::string(kForeignLines) + "0\t1\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=2\n");
}

TEST_F(VexaScheduleTest, RunReportsHowTheCommandEnded) {
    const std::string out = Inside([] {
        if (VEXASchedBackendInit() != 0) return 1;
        VEXA_SCHED_BACKEND *b = VEXASchedBackendFind(-2);
        // One command per outcome: success, a failing exit code, death by a signal (the shell
        // kills itself through $$) and an exit code too large for one byte.
        for (const char *cmd : {"true", "exit 3", "kill -9 $$", "exit 300"}) {
            VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
            (void)VEXASchedTaskSetCmd(t, cmd);
            int status = 0;
            char comment[8] = "x";
            const int r = b->run(t, &status, comment, sizeof comment);
            std::printf("%d:%d:%s ", r, status, comment);
            VEXASchedTaskFree(t);
        }
        return 0;
    });
    // Success is status 3 and clears the comment. A non-zero exit is status 7 with the code as the
    // comment, and a signal is status 6 with its number. Of exit 300 only the low eight bits
    // survive: 300 - 256 = 44.
    EXPECT_EQ(out, "0:3: 0:7:3 0:6:9 0:7:44 ");
}

TEST_F(VexaScheduleTest, ConcurrentCreatorsGetDistinctIds) {
    const std::string out = Inside([] {
        // Four processes save three tasks each, so picking an id and writing its section must
        // happen as one step across processes. If two took the same id, fewer than twelve would be
        // in use.
        pid_t kids[4];
        for (pid_t &kid : kids) {
            kid = fork();
            if (kid == 0) {
                for (int i = 0; i < 3; ++i) {
                    VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
                    // _exit leaves the child at once, without the exit handlers or the flush of
                    // output buffers inherited from the parent, which could otherwise print text
                    // twice.
                    if (t == nullptr || VEXASchedTaskSave(t) != 0) _exit(1);
                    VEXASchedTaskFree(t);
                }
                _exit(0);
            }
        }
        int failed = 0;
        for (pid_t kid : kids) {
            int status = 0;
            waitpid(kid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        long next = 0;
        (void)VEXASchedNextFreeId(&next);
        std::printf("%d %ld", failed, next);
        return 0;
    });
    // No child failed, and with ids 1 to 12 all in use the next free one is 13.
    EXPECT_EQ(out, "0 13");
}

}  // namespace
