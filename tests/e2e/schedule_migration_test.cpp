// The migration runs of the updater on the installed system's scheduled jobs: backup jobs,
// disk self-tests and power-offs of an old release become scheduler tasks and crontab
// lines of the new one, and a second run (the next boot's) changes nothing more.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "corelib/file_section.h"
#include "tests/support/updater_appliance.h"

namespace {

class ScheduleMigrationTest : public updater_e2e::UpdaterApplianceTest {
protected:
    std::string SectionValue(const char *conf, const char *section, const char *key) {
        char value[1024];
        const std::string path = app_->HostPath(conf);
        if (VLIBCFileGetSectionValue(path.c_str(), section, key, value, sizeof value) != 0) return "(none)";
        return value;
    }

    // "vexa-sched list" inside: one line per task, "id<TAB>backend<TAB>state<TAB>next<TAB>name".
    std::vector<std::string> TaskList() {
        const appliance::RunResult r = app_->Run({"/usr/bin/vexa-sched", "list"});
        EXPECT_TRUE(r.ok()) << r.Describe();
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(ScheduleMigrationTest, OldJobsBecomeTasksOnce) {
    Start(updater_e2e::ApplianceDescription());
    const std::vector<std::string> run = {"-c", "before_service_start", "-p", "/etc.defaults/VERSION"};
    // The backup schedule migration always reports failure, so the run exits 255.
    EXPECT_EQ(Run(run).exit_code, 255);

    // Disk self-tests first (table order), then the backup jobs with a crontab line.
    const std::vector<std::string> want_names = {"Test on disk 1", "Test on DX517-1 disk 2", "nightly",
                                                 "offsite", "vm_lun"};
    std::vector<std::string> list = TaskList();
    ASSERT_EQ(list.size(), want_names.size()) << ::testing::PrintToString(list);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].rfind(std::to_string(i + 1) + "\t", 0), 0u) << list[i];
        EXPECT_TRUE(list[i].ends_with("\t" + want_names[i])) << list[i];
    }
    EXPECT_FALSE(Exists("/usr/vexa/etc/smarttasks.info"));
    EXPECT_EQ(SectionValue("/etc/vexalocalbkp.conf", "nightly", "schedule_id"), "3");
    EXPECT_EQ(SectionValue("/etc/vexanetbkp.conf", "offsite", "schedule_id"), "4");
    EXPECT_EQ(SectionValue("/etc/vexanetbkps3.conf", "cloud", "schedule_id"), "-1");
    EXPECT_EQ(SectionValue("/usr/vexa/etc/lunbkp/lunbkptask.conf", "vm_lun", "schedule_id"), "5");
    EXPECT_EQ(SectionValue("/usr/vexa/etc/lunbkp/lunbkptask.conf", "vm_lun", "dest_type"), "1");

    // The obsolete jobs and the ntpdate job (the time migration's) are gone, the power-offs
    // are feasibility checks, and the tasks' lines come last; the other jobs stay.
    const std::string crontab = File("/etc/crontab");
    EXPECT_EQ(crontab,
              "MAILTO=\"\"\n"
              "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
              "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
              "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n"
              "30\t4\t*\t*\t0\troot\t/usr/bin/vexa-logrotate --weekly\n"
              "0\t1\t*\t*\t1,2,3,4,5\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n"
              "30\t23\t*\t*\t0,6\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n"
              "0\t3\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=1\n"
              "30\t4\t*\t*\t0\troot\t/tmp/vexaschedtask --run id=2\n"
              "30\t2\t*\t*\t1,3,5\troot\t/tmp/vexaschedtask --run id=3\n"
              "0\t0,2,4,6,8,10,12,14,16,18,20,22\t*\t*\t0,1,2,3,4,5,6\troot\t/tmp/vexaschedtask --run id=4\n"
              "15\t1\t*\t*\t0\troot\t/tmp/vexaschedtask --run id=5\n");

    // The next boot's run finds nothing left to move and keeps every link.
    EXPECT_EQ(Run(run).exit_code, 255);
    EXPECT_EQ(TaskList(), list);
    EXPECT_EQ(File("/etc/crontab"), crontab);
    EXPECT_EQ(SectionValue("/etc/vexalocalbkp.conf", "nightly", "schedule_id"), "3");
    EXPECT_EQ(SectionValue("/usr/vexa/etc/lunbkp/lunbkptask.conf", "vm_lun", "schedule_id"), "5");
}

}  // namespace
