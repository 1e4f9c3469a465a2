// Backup schedule migrations, run inside a virtual appliance: the backup configuration
// files, the crontab and the scheduler's task store at their fixed paths.
#include <string>
#include <vector>

#include "tests/sched/sched_appliance.h"
#include "tests/updater/migration/migration_test_support.h"
#include "tests/updater/migration/task_store_support.h"
#include "updater/migration/backup_schedule_migration.h"

namespace {

using migration_test::Put;
using migration_test::StoredTasks;
using migration_test::TaskFields;

constexpr const char *kLocalConf = "/etc/vexalocalbkp.conf";
constexpr const char *kNetConf = "/etc/vexanetbkp.conf";
constexpr const char *kS3Conf = "/etc/vexanetbkps3.conf";
constexpr const char *kLunConf = "/usr/vexa/etc/lunbkp/lunbkptask.conf";

// Lines that belong to no backup job. The migration has to leave them as they are, at the head of
// the crontab.
constexpr const char *kForeignCrontab =
    "SHELL=/bin/sh\n"
    "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";

// A crontab line of a backup job as old releases wrote it.
std::string JobLine(const std::string &minute, const std::string &hours, const std::string &days,
                    const std::string &cmd) {
    // Day of month and month are fixed to "*", so a job's schedule lies in the minute, hour and
    // weekday fields alone. The sixth field is the user, as in the system crontab.
    return minute + "\t" + hours + "\t*\t*\t" + days + "\troot\t" + cmd + "\n";
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class BackupScheduleMigrationTest : public migration_test::MigrationTest {};

// One migrated job: where it is and the task it must become.
struct Job {
    const char *conf;
    std::string section;
    long id;  // -1: no task
    std::string cmd;
    const char *app;
    const char *action;
    // Seven digits from Sunday to Saturday, 1 for a day on which the job runs: the crontab's
    // "1,3,5" becomes "0101010" and "6" becomes "0000001".
    const char *week;
    const char *run_hour;
    const char *run_min;
    // The last hour of the day at which the job starts: 22 for the hour field "0-22/2", and the
    // run hour itself for a single daily run, as 23 for "offsite".
    const char *last_work_hour;
    // Hours between two runs on one day, taken from the step of the hour field: "0-22/2" gives 2.
    // A job that runs once a day has 0.
    const char *repeat_hour;
    // For LUN jobs it is "0" when both bkp_server and bkp_ip are empty, as in lun_local, and "1"
    // when either is set: lun_ip has only the address, lun_server only the server name.
    const char *dest_type;  // "(none)" for jobs that are not LUN jobs
};

const char *const kLocalApp = "VEXA.WUI.BackupApp.LocalBackup";
const char *const kLunApp = "VEXA.WUI.BackupApp.LUNBackup";

// The ids depend on the order of migration: local, network, S3, then LUN jobs, and within a file
// the order of its sections. "manual" has no crontab line and uses up no id, so the section after
// it gets 4. Adding a job in the middle shifts the ids behind it.
const std::vector<Job> &Jobs() {
    static const std::vector<Job> jobs = {
        {kLocalConf, "nightly", 1, "/usr/vexa/bin/vexalocalbkp -a \"nightly\"", kLocalApp,
         "#tree:leaf_usbbkp#", "0101010", "2", "30", "2", "0", "(none)"},
        {kLocalConf, "twohourly", 2, "/usr/vexa/bin/vexalocalbkp -a \"twohourly\"", kLocalApp,
         "#tree:leaf_usbbkp#", "1111111", "0", "0", "22", "2", "(none)"},
        // Hour 0 and one run: the last work hour keeps its default.
        {kLocalConf, "sunday", 3, "/usr/vexa/bin/vexalocalbkp -a \"sunday\"", kLocalApp, "#tree:leaf_usbbkp#",
         "1000000", "0", "15", "0", "0", "(none)"},
        {kLocalConf, "manual", -1, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         "(none)"},
        // A name the shell would expand inside double quotes is single-quoted in the task.
        {kLocalConf, "a$(touch /tmp/owned)", 4, "/usr/vexa/bin/vexalocalbkp -a 'a$(touch /tmp/owned)'",
         kLocalApp, "#tree:leaf_usbbkp#", "1111111", "5", "0", "5", "0", "(none)"},
        {kNetConf, "offsite", 5, "/usr/vexa/bin/vexanetbkp -a \"offsite\"", "VEXA.WUI.BackupApp.NetBackup",
         "#netbackup:netbkp_subject#", "0000001", "23", "45", "23", "0", "(none)"},
        {kS3Conf, "cloud", 6, "/usr/vexa/bin/vexanetbkps3 --s3add \"cloud\"", "VEXA.WUI.BackupApp.S3Backup",
         "#netbackup:netbkp_s3_main_subject#", "1111111", "4", "5", "4", "0", "(none)"},
        {kLunConf, "lun_local", 7, "/usr/vexa/bin/vexalunbkp --eq \"lun_local\"", kLunApp,
         "#lunbkp:local_lunbkp#", "1111111", "1", "10", "1", "0", "0"},
        {kLunConf, "lun_ip", 8, "/usr/vexa/bin/vexalunbkp --eq \"lun_ip\"", kLunApp, "#lunbkp:net_lunbkp#",
         "1111111", "1", "20", "1", "0", "1"},
        {kLunConf, "lun_server", 9, "/usr/vexa/bin/vexalunbkp --eq \"lun_server\"", kLunApp,
         "#lunbkp:net_lunbkp#", "1111111", "1", "30", "1", "0", "1"},
    };
    return jobs;
}

// The crontab and the configuration files describe the same jobs under the same names, with two
// exceptions: "manual" has a section but no crontab line, and "lun_empty" has a line but a section
// without keys.
std::vector<appliance::FileEntry> OldBackupSystem() {
    const std::string crontab =
        std::string(kForeignCrontab) +
        JobLine("30", "2", "1,3,5", "/usr/vexa/bin/vexalocalbkp -a \"nightly\"") +
        JobLine("0", "0-22/2", "*", "/usr/vexa/bin/vexalocalbkp -a \"twohourly\"") +
        JobLine("15", "0", "0", "/usr/vexa/bin/vexalocalbkp -a \"sunday\"") +
        JobLine("0", "5", "*", "/usr/vexa/bin/vexalocalbkp -a \"a$(touch /tmp/owned)\"") +
        JobLine("45", "23", "6", "/usr/vexa/bin/vexanetbkp -a \"offsite\"") +
        JobLine("5", "4", "*", "/usr/vexa/bin/vexanetbkps3 --s3add \"cloud\"") +
        JobLine("10", "1", "*", "/usr/vexa/bin/vexalunbkp --eq \"lun_local\"") +
        JobLine("20", "1", "*", "/usr/vexa/bin/vexalunbkp --eq \"lun_ip\"") +
        JobLine("30", "1", "*", "/usr/vexa/bin/vexalunbkp --eq \"lun_server\"") +
        JobLine("40", "1", "*", "/usr/vexa/bin/vexalunbkp --eq \"lun_empty\"");
    return {
        Put("/etc/crontab", crontab),
        Put(kLocalConf,
            "[nightly]\n\tbkp_folders=\"/music\"\n[twohourly]\n\tbkp_folders=\"/photo\"\n"
            "[sunday]\n\tbkp_folders=\"/video\"\n[manual]\n\tbkp_folders=\"/docs\"\n"
            "[a$(touch /tmp/owned)]\n\tbkp_folders=\"/x\"\n"),
        Put(kNetConf, "[offsite]\n\tbkp_folders=\"/music\"\n"),
        Put(kS3Conf, "[cloud]\n\tbkp_folders=\"/photo\"\n"),
        Put(kLunConf,
            "[lun_local]\n\tlunname=\"LUN-1\"\n\tbkp_server=\"\"\n\tbkp_ip=\"\"\n"
            "[lun_ip]\n\tlunname=\"LUN-2\"\n\tbkp_server=\"\"\n\tbkp_ip=\"10.0.0.9\"\n"
            "[lun_server]\n\tlunname=\"LUN-3\"\n\tbkp_server=\"nas2\"\n"
            "[lun_empty]\n"),
    };
}

TEST_F(BackupScheduleMigrationTest, EveryJobWithACrontabLineBecomesATask) {
    BeginWith(OldBackupSystem());
    // A complete run still reports failure.
    EXPECT_EQ(Action(MigrateBackupSchedules), -1);
    // This job has a crontab line but no settings to build a task from. It is reported and left
    // alone, and the other jobs still get their tasks.
    EXPECT_TRUE(Logged("Failed to get task config, task = lun_empty"));

    const std::map<long, TaskFields> tasks = StoredTasks(*app_);
    // Jobs() has ten entries, and "manual" gets no task.
    EXPECT_EQ(tasks.size(), 9u);
    for (const Job &job : Jobs()) {
        SCOPED_TRACE(job.section);
        // For "manual" the text "-1" must really be stored in its section; a key that is absent
        // would read as "(none)".
        EXPECT_EQ(SectionValue(job.conf, job.section, "schedule_id"), std::to_string(job.id));
        EXPECT_EQ(SectionValue(job.conf, job.section, "dest_type"), job.dest_type);
        // The row of a job without a task holds null pointers, which must not reach the strings
        // built below.
        if (job.id < 0) continue;
        ASSERT_TRUE(tasks.contains(job.id));
        const TaskFields &t = tasks.at(job.id);
        const TaskFields want = {
            {"name", job.section},
            {"cmd", job.cmd},
            {"app", job.app},
            {"action", job.action},
            {"app name", "#backup:app_name#"},
            {"week", job.week},
            {"type", "weekly"},
            {"state", "enabled"},
            {"run hour", job.run_hour},
            {"run min", job.run_min},
            {"last work hour", job.last_work_hour},
            {"repeat hour", job.repeat_hour},
            {"can run app same time", "1"},
            {"can run task same time", "1"},
            {"can run from ui", "0"},
            {"owner", "0"},
            {"can edit name", "0"},
            {"can edit owner", "0"},
            // Defaults of a new task.
            {"listable", "1"},
            {"can delete from ui", "1"},
            {"can edit from ui", "1"},
            {"simple edit form", "0"},
            {"edit dialog", "VEXA.WUI.TaskScheduler.EditDialog"},
        };
        // Looking the key up first turns an absent field into a readable mismatch under its name,
        // where at() alone would throw. Fields of the task that want does not list are not
        // compared.
        for (const auto &[key, value] : want) EXPECT_EQ(t.count(key) ? t.at(key) : "(missing)", value) << key;
    }
    EXPECT_EQ(SectionValue(kLunConf, "lun_empty", "schedule_id"), "(none)");

    // The jobs' lines are gone, the others kept, and the scheduler runs the tasks.
    const std::string crontab = File("/etc/crontab");
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the crontab begins with the foreign lines.
    EXPECT_EQ(crontab.rfind(kForeignCrontab, 0), 0u) << crontab;
    // The LUN jobs are looked for by their quoted names and not by the program, because the line
    // of "lun_empty" still calls vexalunbkp.
    for (const char *gone :
         {"vexalocalbkp", "vexanetbkp", "vexanetbkps3", "\"lun_local\"", "\"lun_ip\"", "\"lun_server\""})
        EXPECT_EQ(crontab.find(gone), std::string::npos) << gone << " in\n" << crontab;
    EXPECT_NE(crontab.find("/usr/vexa/bin/vexalunbkp --eq \"lun_empty\""), std::string::npos) << crontab;
    // The newline belongs to the search text: without it "id=1" would also be found in a longer id
    // such as "id=10".
    for (int id = 1; id <= 9; ++id)
        EXPECT_NE(crontab.find("/tmp/vexaschedtask --run id=" + std::to_string(id) + "\n"), std::string::npos)
            << id << " in\n"
            << crontab;
    // One job's name contains a touch of this path. If a shell had expanded the name during the
    // migration, the file would exist.
    EXPECT_FALSE(Exists("/tmp/owned"));

    // A second run finds no lines: the jobs keep their tasks and no task is added.
    EXPECT_EQ(Action(MigrateBackupSchedules), -1);
    EXPECT_EQ(StoredTasks(*app_).size(), 9u);
    // In the first run a missing line gave "manual" its -1. Now none of these jobs has a line, and
    // the ids 1 to 9 must not be overwritten with -1 for that reason.
    for (const Job &job : Jobs())
        EXPECT_EQ(SectionValue(job.conf, job.section, "schedule_id"), std::to_string(job.id)) << job.section;
}

TEST_F(BackupScheduleMigrationTest, NoFilesNoTasks) {
    BeginWith({Put("/etc/crontab", kForeignCrontab)});
    // Makes sure that the appliance does not bring any of these files itself; otherwise the test
    // would not cover the case without files.
    for (const char *conf : {kLocalConf, kNetConf, kS3Conf, kLunConf}) ASSERT_FALSE(Exists(conf)) << conf;
    // The result is -1 even with nothing to migrate, so it says nothing about success; the task
    // store and the crontab have to be looked at instead.
    EXPECT_EQ(Action(MigrateBackupSchedules), -1);
    EXPECT_TRUE(StoredTasks(*app_).empty());
    EXPECT_EQ(File("/etc/crontab"), kForeignCrontab);
}

TEST_F(BackupScheduleMigrationTest, AJobWhoseTaskCannotBeSavedKeepsItsLine) {
    // A store that cannot be written (a folder at its path) makes every save fail.
    BeginWith({Put("/etc/crontab", std::string(kForeignCrontab) +
                                       JobLine("30", "2", "*", "/usr/vexa/bin/vexalocalbkp -a \"nightly\"")),
               Put(kLocalConf, "[nightly]\n\tbkp_folders=\"/music\"\n"),
               Put("/tmp/scheduled_tasks/.keep", "")});
    EXPECT_EQ(Action(MigrateBackupSchedules), -1);
    // The code and the place in the brackets may change, so only their form is checked: four hex
    // digits, then a lower-case name, a colon and a number.
    EXPECT_TRUE(LoggedMatching(R"(Save task failed\. \[0x[0-9A-F]{4} [a-z_]+:[0-9]+\])"));
    // No id is recorded for a task that was not saved, and the crontab line stays, so the job
    // keeps its old schedule. Dropping the line regardless would leave the job with no schedule at
    // all.
    EXPECT_EQ(SectionValue(kLocalConf, "nightly", "schedule_id"), "(none)");
    EXPECT_NE(File("/etc/crontab").find("vexalocalbkp -a \"nightly\""), std::string::npos);
}

TEST_F(BackupScheduleMigrationTest, TaskCommandsRewritten) {
    using sched_test::Section;
    const std::string old_cmd = "cmd=dHJ1ZQ==\n";  // "true"
    // Each schedule_id links a section to a stored task. Task 3 starts with both "same time" flags
    // at 0 and task 5 with one of them, so the 1 expected later must come from the update. The ids
    // "-1" and "x" name no task, and their sections are passed over without failing the local
    // file.
    BeginWith({
        Put("/etc/crontab", kForeignCrontab),
        Put("/tmp/scheduled_tasks", Section(3, "can run task same time=0\ncan run app same time=0\n") +
                                        Section(5, "can run task same time=0\n") + Section(7) + Section(8)),
        Put(kLocalConf,
            "[nightly]\n\tschedule_id=\"3\"\n[manual]\n\tschedule_id=\"-1\"\n[broken]\n\tschedule_id=\"x\"\n"
            "[a\"b]\n\tschedule_id=\"8\"\n"),
        Put(kNetConf, "[offsite]\n\tschedule_id=\"5\"\n"),
        Put(kS3Conf, "[cloud]\n\tschedule_id=\"9\"\n"),  // no such task
        Put(kLunConf, "[lun_ip]\n\tschedule_id=\"7\"\n"),
    });
    // The S3 job points to task 9, which is not in the store. That failure is only logged: the
    // action still returns 0, and the tasks of the other three files are rewritten.
    EXPECT_EQ(Action(UpdateBackupTaskCommands), 0);
    EXPECT_TRUE(Logged("Failed to load schedule."));
    EXPECT_TRUE(Logged("UpdateBackupSchedSetting() failed, s3 backup"));
    // Each text must match the program's message exactly, final full stop or not, because a
    // misspelt one would never be logged and the check would pass for the wrong reason.
    for (const char *fine : {"UpdateBackupSchedSetting() failed, local backup.",
                             "UpdateBackupSchedSetting() failed, network backup.",
                             "UpdateBackupSchedSetting() failed, lun backup"})
        EXPECT_FALSE(Logged(fine));

    const std::map<long, TaskFields> tasks = StoredTasks(*app_);
    // Still the four tasks put there at the start: the update does not create one for the unknown
    // id 9.
    ASSERT_EQ(tasks.size(), 4u);
    // A plain name goes into the command in double quotes. The name a"b contains a double quote
    // itself, so it is put in single quotes.
    const std::map<long, std::string> cmds = {
        {3, "/usr/vexa/bin/vexalocalbkp -a \"nightly\""},
        {5, "/usr/vexa/bin/vexanetbkp -a \"offsite\""},
        {7, "/usr/vexa/bin/vexalunbkp --eq \"lun_ip\""},
        {8, "/usr/vexa/bin/vexalocalbkp -a 'a\"b'"},
    };
    for (const auto &[id, cmd] : cmds) {
        SCOPED_TRACE(id);
        EXPECT_EQ(tasks.at(id).at("cmd"), cmd);
        EXPECT_EQ(tasks.at(id).at("can run app same time"), "1");
        EXPECT_EQ(tasks.at(id).at("can run task same time"), "1");
        EXPECT_EQ(tasks.at(id).at("name"), "Task " + std::to_string(id));  // the rest as it was
    }
}

TEST_F(BackupScheduleMigrationTest, SharesBecomeFolders) {
    BeginWith({
        Put(kLocalConf,
            "[music]\n\tbkp_shares=\"music,photo\"\n\tbkp_dest=\"usb1\"\n"
            "[kept]\n\tbkp_folders=\"/docs\"\n\tbkp_shares=\"old\"\n"
            "[nothing]\n\tbkp_shares=\"\"\n"
            "[one]\n\tbkp_shares=\"video\"\n"),
        Put(kNetConf,
            "[remote]\n\tbkp_shares=\"a,b,c\"\n[broken]\n\tbkp_dest=\"x\"\n[after]\n\tbkp_shares=\"z\"\n"),
        Put(kS3Conf, "[cloud]\n\tbkp_shares=\"photo\"\n"),
    });
    // The section "broken" in the network file has neither bkp_folders nor bkp_shares, and that
    // makes the whole action fail. What was converted before it stays converted.
    EXPECT_EQ(Action(UpdateBkpConf), -1);
    EXPECT_TRUE(Logged("Fail to convert bkp_share to bkp_folder in /etc/vexanetbkp.conf"));
    EXPECT_TRUE(Logged("Failed to UpdateNetBkpConf"));

    struct Case {
        const char *conf;
        const char *section;
        const char *folders;
        const char *shares;
    };
    // Each share name gets a leading slash and the commas become colons: "music,photo" turns into
    // "/music:/photo". Folders that are already set win, as in "kept", where the old shares are
    // just dropped. An empty share list gives a bkp_folders key with an empty value, which differs
    // from "(none)", a key that is absent.
    const Case cases[] = {
        {kLocalConf, "music", "/music:/photo", "(none)"},
        {kLocalConf, "kept", "/docs", "(none)"},
        {kLocalConf, "nothing", "", "(none)"},
        {kLocalConf, "one", "/video", "(none)"},
        {kNetConf, "remote", "/a:/b:/c", "(none)"},
        // The first section with neither key stops the file; the S3 file is not reached.
        {kNetConf, "broken", "(none)", "(none)"},
        {kNetConf, "after", "(none)", "z"},
        {kS3Conf, "cloud", "(none)", "photo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(SectionValue(c.conf, c.section, "bkp_folders"), c.folders);
        EXPECT_EQ(SectionValue(c.conf, c.section, "bkp_shares"), c.shares);
    }
    // Keys that have no part in the conversion keep their values.
    EXPECT_EQ(SectionValue(kLocalConf, "music", "bkp_dest"), "usb1");
    // Looks at the raw text as well, since the file must keep its layout of a tab, the key and a
    // quoted value, which SectionValue alone would not show.
    EXPECT_NE(File(kLocalConf).find("\tbkp_folders=\"/music:/photo\"\n"), std::string::npos)
        << File(kLocalConf);
}

TEST_F(BackupScheduleMigrationTest, ConfigurationsWithoutFilesAreFine) {
    BeginWith({Put(kNetConf, "[remote]\n\tbkp_shares=\"a\"\n")});
    for (const char *conf : {kLocalConf, kS3Conf}) ASSERT_FALSE(Exists(conf)) << conf;
    // A configuration file that does not exist counts as done, not as a failure, and the network
    // file is still converted.
    EXPECT_EQ(Action(UpdateBkpConf), 0);
    EXPECT_EQ(SectionValue(kNetConf, "remote", "bkp_folders"), "/a");
}

}  // namespace
