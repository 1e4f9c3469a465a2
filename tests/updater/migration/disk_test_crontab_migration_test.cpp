// Disk-test, power-off and crontab migrations, run inside a virtual appliance: the crontab,
// the old disk self-test schedule file and the scheduler's task store at their fixed paths.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/updater/migration/migration_test_support.h"
#include "tests/updater/migration/task_store_support.h"
#include "updater/migration/disk_test_crontab_migration.h"

namespace {

using migration_test::Put;
using migration_test::StoredTasks;
using migration_test::TaskFields;

// Tab-separated lines: disk or disk list, test style, weekday mask in hexadecimal, and hour:minute
// without padding.
constexpr const char *kSmartTasks = "/usr/vexa/etc/smarttasks.info";

// Jobs that none of the migrations may touch. Tests use this text both as input and as expected
// result, so its tabs and line order matter.
constexpr const char *kForeignCrontab =
    "SHELL=/bin/sh\n"
    "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";
// Old self-test jobs, one short and one long, which MigrateSmartTasks has to take out of the
// crontab.
constexpr const char *kSmartctlLines =
    "0\t3\t*\t*\t*\troot\t/usr/vexa/bin/smartctl -t short /dev/sda\n"
    "30\t4\t*\t*\t1,3,5\troot\t/usr/vexa/bin/smartctl -t long /dev/sda\n";

class DiskTestCrontabMigrationTest : public migration_test::MigrationTest {
protected:
    // Runs `action` inside with the crontab made a mount point of its own, so that renaming
    // a new crontab over it fails (EBUSY) while reading and appending still work.
    int ActionWithPinnedCrontab(int (*action)()) {
        const appliance::RunResult r = Call([action] {
            // Exit code 100 marks a failed mount, so that a broken set-up is not mistaken for a
            // failing action. The action's own result is folded to 0 or 1 because an exit status
            // cannot carry -1.
            if (::mount("/etc/crontab", "/etc/crontab", nullptr, MS_BIND, nullptr) != 0) return 100;
            return action() == 0 ? 0 : 1;
        });
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.Describe();
        // Turns the exit code back into the actions' own 0 or -1, so callers can compare it just
        // like the result of Action.
        return r.exit_code == 0 ? 0 : -1;
    }
};

// ---- UpdateCrondConf

TEST_F(DiskTestCrontabMigrationTest, ObsoleteJobsDropped) {
    BeginWith({Put("/etc/crontab",
                   std::string("SHELL=/bin/sh\n") + "0\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb -a -z\n" +
                       "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n" +
                       "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n" +
                       "0\t1\t*\t*\t*\troot\t/bin/rm -f /var/log/xhtml\n",
                   0600)});
    EXPECT_EQ(Action(UpdateCrondConf), 0);
    EXPECT_TRUE(Logged("UpdateCrondConf"));
    EXPECT_EQ(File("/etc/crontab"),
              std::string(kForeignCrontab) + "0\t1\t*\t*\t*\troot\t/bin/rm -f /var/log/xhtml\n");
    struct stat st {};
    ASSERT_EQ(::stat(app_->HostPath("/etc/crontab").c_str(), &st), 0);
    // Masking with 07777 drops the file type and keeps the permission bits. The crontab is
    // replaced by a new file, so its 0600 has to be carried over.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Both folders are listed because a temporary copy could be left in either; the one expected
    // name is the crontab itself.
    const appliance::RunResult ls = app_->Run({"/bin/sh", "-c", "ls /etc /tmp | grep crontab"});
    EXPECT_EQ(ls.out, "crontab\n");  // no temporary file left
}

TEST_F(DiskTestCrontabMigrationTest, KilledGrepLeavesTheCrontabUntouched) {
    const std::string crontab = std::string(kForeignCrontab) + "0\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n" +
                                "0\t0\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n";
    // This grep dies by a signal without writing anything. Its empty output must not be taken for
    // a crontab from which all lines were filtered, or every job would be lost.
    BeginWith({Put("/etc/crontab", crontab), Put("/tmp/fakebin/grep", "#!/bin/sh\nkill -KILL $$\n", 0755)});
    // PATH is changed inside the call only, so the action finds the fake grep while the listing
    // further down still uses the real one.
    const appliance::RunResult r = Call([] {
        ::setenv("PATH", "/tmp/fakebin:/usr/bin:/bin", 1);
        return UpdateCrondConf();
    });
    // Failed clean-ups are logged but do not fail the action.
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Logged("Failed to remove vacuumdb from crontab."));
    EXPECT_TRUE(Logged("Failed to remove \"rm -f /var/log/\\*.html\" from crontab."));
    // The command shows that grep writes to a temporary file with a random six-character suffix.
    // Redirecting straight onto the crontab would empty it before grep could read it.
    EXPECT_TRUE(
        LoggedMatching(R"(UPDTExecute\(\d+\): failed to execute cmd=\[grep -v 'vacuumdb' /etc/crontab > )"
                       R"(/tmp/crontab_tmp\.\w{6}\], ret = -?\d+)"));
    EXPECT_EQ(File("/etc/crontab"), crontab);
    const appliance::RunResult ls = app_->Run({"/bin/sh", "-c", "ls /etc /tmp | grep crontab"});
    EXPECT_EQ(ls.out, "crontab\n");  // no file of the grep's left behind
}

TEST_F(DiskTestCrontabMigrationTest, CrontabThatCannotBeReplacedStays) {
    // There is no "*.html" job in this crontab, yet its failure is expected in the log too: the
    // file is replaced even if the filter drops nothing.
    const std::string crontab = std::string(kForeignCrontab) + "0\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n";
    BeginWith({Put("/etc/crontab", crontab)});
    EXPECT_EQ(ActionWithPinnedCrontab(UpdateCrondConf), 0);
    EXPECT_TRUE(Logged("Failed to remove vacuumdb from crontab."));
    EXPECT_TRUE(Logged("Failed to remove \"rm -f /var/log/*.html\" from crontab."));
    EXPECT_EQ(File("/etc/crontab"), crontab);
}

// ---- MigrateSmartTasks

TEST_F(DiskTestCrontabMigrationTest, ScheduleFileBecomesTasks) {
    // Each good line turns into one task, in file order. The mask is written out from bit 0
    // onwards: 2a has bits 1, 3 and 5 set and gives "0101010", 1 gives "1000000" and 40 gives
    // "0000001". A full 7f makes the task daily, anything less weekly.
    BeginWith({
        Put("/etc/crontab", std::string(kForeignCrontab) + kSmartctlLines),
        Put("/tmp/eunit.info", "eunit1_model=\"VEXA DX517\"\n"),
        Put(kSmartTasks,
            "sda\tquick\t7f\t3:30\n"
            "sda\textended\t2a\t1:5\n"
            "eu1d3\tquick\t1\t0:0\n"
            "eu2d1\tquick\t7f\t23:59\n"  // a unit without a recorded model
            "sata1\textended\t40\t12:0\n"
            "sda,sdb\tquick\t7f\t2:0\n"
            "\n"                        // not a schedule: skipped
            "sdb\tquick\t7f\t25:0\n"),  // no time of day: skipped
    });
    EXPECT_EQ(Action(MigrateSmartTasks), 0);
    // The skipped lines do not keep the file alive; they are recorded only in the log messages
    // checked below.
    EXPECT_FALSE(Exists(kSmartTasks));
    EXPECT_EQ(File("/etc/crontab").find("smartctl"), std::string::npos) << File("/etc/crontab");
    EXPECT_TRUE(Logged("Skipped a line of /usr/vexa/etc/smarttasks.info that is no test schedule: []"));
    EXPECT_TRUE(
        Logged("Skipped a line of /usr/vexa/etc/smarttasks.info that is no test schedule: "
               "[sdb\tquick\t7f\t25:0]"));

    // Holds just the fields that differ from task to task; those shared by all six are written out
    // in the loop further down.
    struct Want {
        const char *name;
        const char *type;
        const char *week;
        const char *hour;
        const char *min;
        const char *action;
        const char *args;
        const char *cmd;
    };
    const char *quick = "#smart:smart_desc_quick_sel#";
    const char *extended = "#smart:smart_desc_extend_sel#";
    // The name depends on the disk: sda is "disk 1", and eu1d3 becomes "DX517-1 disk 3" thanks to
    // the model recorded for unit 1. Unit 2 has no model, so eu2d1 stays as it is, and so does a
    // list of disks. Hours and minutes are stored without padding: "1:5" gives "1" and "5".
    const std::vector<Want> want = {
        {"Test on disk 1", "daily", "1111111", "3", "30", quick,
         "{\"selected_disks\":\"sda\",\"test_range\":\"sel\",\"test_style\":\"quick\"}",
         "/usr/vexa/bin/vexa_smart_test --type=quick --disk=sel sda"},
        {"Test on disk 1", "weekly", "0101010", "1", "5", extended,
         "{\"selected_disks\":\"sda\",\"test_range\":\"sel\",\"test_style\":\"extended\"}",
         "/usr/vexa/bin/vexa_smart_test --type=extended --disk=sel sda"},
        {"Test on DX517-1 disk 3", "weekly", "1000000", "0", "0", quick,
         "{\"selected_disks\":\"eu1d3\",\"test_range\":\"sel\",\"test_style\":\"quick\"}",
         "/usr/vexa/bin/vexa_smart_test --type=quick --disk=sel eu1d3"},
        {"Test on eu2d1", "daily", "1111111", "23", "59", quick,
         "{\"selected_disks\":\"eu2d1\",\"test_range\":\"sel\",\"test_style\":\"quick\"}",
         "/usr/vexa/bin/vexa_smart_test --type=quick --disk=sel eu2d1"},
        {"Test on eSata", "weekly", "0000001", "12", "0", extended,
         "{\"selected_disks\":\"sata1\",\"test_range\":\"sel\",\"test_style\":\"extended\"}",
         "/usr/vexa/bin/vexa_smart_test --type=extended --disk=sel sata1"},
        {"Test on sda,sdb", "daily", "1111111", "2", "0", quick,
         "{\"selected_disks\":\"sda,sdb\",\"test_range\":\"sel\",\"test_style\":\"quick\"}",
         "/usr/vexa/bin/vexa_smart_test --type=quick --disk=sel sda,sdb"},
    };
    // The store's reader takes the enclosing double quotes off a value, so the action
    // reads back without them; the store holds them.
    const std::string store = File("/tmp/scheduled_tasks");
    // The search resumes one character after a hit and not behind it, because the patterns begin
    // and end with a line feed and two matches in a row would share one.
    auto count = [&store](const std::string &line) {
        size_t n = 0;
        for (size_t at = store.find(line); at != std::string::npos; at = store.find(line, at + 1)) ++n;
        return n;
    };
    // Four quick tests (sda, eu1d3, eu2d1 and the list) and two extended ones (sda and sata1). The
    // line feeds around the pattern make it match whole lines, quotes included.
    EXPECT_EQ(count("\naction=\"#smart:smart_desc_quick_sel#\"\n"), 4u) << store;
    EXPECT_EQ(count("\naction=\"#smart:smart_desc_extend_sel#\"\n"), 2u) << store;
    const std::map<long, TaskFields> tasks = StoredTasks(*app_);
    ASSERT_EQ(tasks.size(), want.size());
    // Task ids are expected to start at 1 and follow the order of the schedule file, so a skipped
    // line must not use up an id.
    long id = 1;
    for (const Want &w : want) {
        // The arguments identify the task in a failure message; the name would not, since two
        // tasks are called "Test on disk 1".
        SCOPED_TRACE(w.args);
        // Stops the test here when an id is absent, as at() on the next line would throw.
        ASSERT_TRUE(tasks.contains(id));
        const TaskFields &t = tasks.at(id++);
        const TaskFields fields = {
            {"name", w.name},
            {"type", w.type},
            {"week", w.week},
            {"run hour", w.hour},
            {"last work hour", w.hour},
            {"run min", w.min},
            {"action", w.action},
            {"app args", w.args},
            {"cmd", w.cmd},
            {"state", "enabled"},
            {"owner", "0"},
            {"repeat hour", "0"},
            {"simple edit form", "0"},
            {"can edit name", "1"},
            {"can edit owner", "0"},
            {"can run app same time", "1"},
            {"can run from ui", "1"},
            {"listable", "1"},
            {"app", "VEXA.WUI.TaskScheduler.SMART"},
            {"app name", "#smart:smart_toolbar_smart_test#"},
            // Defaults of a new task.
            {"can run task same time", "0"},
            {"can delete from ui", "1"},
        };
        // Only the listed fields are compared, so an additional field in the store does no harm,
        // while an absent one is reported as "(missing)".
        for (const auto &[key, value] : fields)
            EXPECT_EQ(t.count(key) ? t.at(key) : "(missing)", value) << key;
    }
}

TEST_F(DiskTestCrontabMigrationTest, EmptyOrMissingScheduleFile) {
    const std::string crontab = std::string(kForeignCrontab) + kSmartctlLines;
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "empty file" : "no file");
        BeginWith({Put("/etc/crontab", crontab), Put(kSmartTasks, "")});
        if (!present) Remove(kSmartTasks);
        // Neither case is an error. The difference lies in the crontab: an empty file was read and
        // holds no tests, so the smartctl jobs are obsolete; without a file nothing is known and
        // they stay.
        EXPECT_EQ(Action(MigrateSmartTasks), 0);
        EXPECT_TRUE(StoredTasks(*app_).empty());
        EXPECT_FALSE(Exists(kSmartTasks));
        // The old jobs go only when the file could be read.
        EXPECT_EQ(File("/etc/crontab"), present ? std::string(kForeignCrontab) : crontab);
    }
}

TEST_F(DiskTestCrontabMigrationTest, FailedSaveStopsAndKeepsTheOldJobs) {
    const std::string crontab = std::string(kForeignCrontab) + kSmartctlLines;
    // A store that cannot be written (a folder at its path) makes the first save fail.
    BeginWith({Put("/etc/crontab", crontab), Put(kSmartTasks, "sda\tquick\t7f\t3:30\nsdb\tquick\t7f\t4:30\n"),
               Put("/tmp/scheduled_tasks/.keep", "")});
    // The schedule has two good lines, but the first save already fails and ends the action with
    // -1.
    EXPECT_EQ(Action(MigrateSmartTasks), -1);
    EXPECT_TRUE(LoggedMatching(R"(Save task failed\. \[0x[0-9A-F]{4} [a-z_]+:[0-9]+\])"));
    EXPECT_TRUE(Logged("Failed to move smarttasks.info to task scheduler"));
    EXPECT_FALSE(Exists(kSmartTasks));
    // With no task stored, the smartctl jobs must remain in the crontab, or the disks would no
    // longer be tested at all.
    EXPECT_EQ(File("/etc/crontab"), crontab);
}

TEST_F(DiskTestCrontabMigrationTest, FailedRemovalEndsTheLoop) {
    const std::string crontab = std::string(kForeignCrontab) + kSmartctlLines;
    // The empty schedule leaves no task to save, so the pinned crontab is the only thing that can
    // fail here.
    BeginWith({Put("/etc/crontab", crontab), Put(kSmartTasks, "")});
    // The smartctl lines are still there after a failed removal, and a loop that runs until none
    // is left would never finish. The failure itself has to end it.
    EXPECT_EQ(ActionWithPinnedCrontab(MigrateSmartTasks), -1);
    EXPECT_TRUE(LoggedMatching(R"(Failed to remove /usr/vexa/bin/smartctl task from crontab\. \[0x.*)"));
    EXPECT_TRUE(Logged("Failed to move smarttasks.info to task scheduler"));
    EXPECT_EQ(File("/etc/crontab"), crontab);
}

// ---- UpdatePoweroffTask

TEST_F(DiskTestCrontabMigrationTest, PoweroffsBecomeFeasibilityChecks) {
    // Minute, hour and weekday fields are carried over as text, including "1,2" and "22-23/1",
    // while the "-f" option is dropped with the old command. The new lines are added at the end,
    // so the hourly job moves ahead of the first one.
    BeginWith(
        {Put("/etc/crontab", std::string("SHELL=/bin/sh\n") + "0\t1\t*\t*\t1,2\troot\t/sbin/poweroff\n" +
                                 "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n" +
                                 "30\t22-23/1\t*\t*\t*\troot\t/sbin/poweroff -f\n")});
    EXPECT_EQ(Action(UpdatePoweroffTask), 0);
    EXPECT_EQ(File("/etc/crontab"),
              std::string(kForeignCrontab) +
                  "0\t1\t*\t*\t1,2\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n" +
                  "30\t22-23/1\t*\t*\t*\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n");
    // Nothing left to do the second time.
    EXPECT_EQ(Action(UpdatePoweroffTask), 0);
}

TEST_F(DiskTestCrontabMigrationTest, PoweroffNoLines) {
    // Without a matching job the whole file has to stay the same, not just the lines of interest.
    BeginWith({Put("/etc/crontab", kForeignCrontab)});
    EXPECT_EQ(Action(UpdatePoweroffTask), 0);
    EXPECT_EQ(File("/etc/crontab"), kForeignCrontab);
}

TEST_F(DiskTestCrontabMigrationTest, PoweroffFailuresKeepTheJob) {
    struct Case {
        const char *name;
        std::string crontab;
        // Chooses how the action runs: on a crontab that can be appended to but not replaced, or
        // on an ordinary one.
        bool pinned;
        const char *log;  // regular expression
        std::string after;
    };
    const std::string off = "0\t1\t*\t*\t1\troot\t/sbin/poweroff\n";
    const std::string check = "0\t1\t*\t*\t1\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n";
    // The three cases fail at different steps: adding the check, removing the old job, and reading
    // the line, where 100 is no valid hour. In each of them the original power-off line survives,
    // so the system never loses its scheduled shutdown.
    const Case cases[] = {
        // Weekday 7 only: no day the check could be added for; the job stays as it is.
        {"no day", std::string(kForeignCrontab) + "0\t1\t*\t*\t7\troot\t/sbin/poweroff\n", false,
         R"(Failed to add poweroff feasibility check task\. \[0x0D00 .*)",
         std::string(kForeignCrontab) + "0\t1\t*\t*\t7\troot\t/sbin/poweroff\n"},
        // The line cannot be removed: the passes end with the check added beside it.
        {"pinned", std::string(kForeignCrontab) + off, true, R"(Failed to remove poweroff task\. \[0x.*)",
         std::string(kForeignCrontab) + off + check},
        {"unreadable line", std::string(kForeignCrontab) + "0\t100\t*\t*\t1\troot\t/sbin/poweroff\n", false,
         "Failed to get poweroff task",
         std::string(kForeignCrontab) + "0\t100\t*\t*\t1\troot\t/sbin/poweroff\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BeginWith({Put("/etc/crontab", c.crontab)});
        EXPECT_EQ(c.pinned ? ActionWithPinnedCrontab(UpdatePoweroffTask) : Action(UpdatePoweroffTask), -1);
        EXPECT_TRUE(LoggedMatching(c.log));
        // The whole file is compared, which for the pinned crontab also shows that the check was
        // added once and not again on every pass.
        EXPECT_EQ(File("/etc/crontab"), c.after);
    }
}

}  // namespace
