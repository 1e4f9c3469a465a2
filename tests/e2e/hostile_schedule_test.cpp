// Hostile names and values in the scheduled jobs a release carries forward, and a hostile
// /tmp under the scheduler, inside a virtual appliance:
// - backup job names, share names and LUN targets with blanks, quotes, semicolons, $( ),
//   backquotes; disk names and test types of the disk self-test schedule file; crontab
//   lines the power-off and crontab migrations read: every task made of them runs the
//   job's own program with the value as one argument, and nothing else runs;
// - task names and commands with all of those and a newline, and a plugin whose file name
//   holds them: stored, listed and run as what they are;
// - links another user plants at the lock folder, at lock files and at the task store:
//   never written or copied through.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/file_lock.h"
#include "corelib/file_lock_resource.h"
#include "platform/schedule.h"
#include "sched/include/vexaschedgetter.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"
#include "tests/support/text_cat.h"
#include "tests/updater/migration/migration_test_support.h"
#include "tests/updater/migration/task_store_support.h"
#include "updater/migration/backup_schedule_migration.h"
#include "updater/migration/disk_test_crontab_migration.h"

namespace {

using migration_test::Put;
using migration_test::StoredTasks;
using migration_test::TaskFields;

// Files a value that ran as a command would create.
const std::vector<std::string> kMarkers = {"/tmp/pwned",  "/tmp/pwned2", "/tmp/pwned3", "/tmp/pwned4",
                                           "/tmp/pwned5", "/tmp/pwned6", "/tmp/pwned7", "/pwned"};

// A program of the appliance that records its arguments, each as "[arg]", in
// /tmp/args.<its name>.
appliance::FileEntry Recorder(const std::string &path) {
    return Put(path,
               "#!/bin/sh\n"
               "out=/tmp/args.${0##*/}\n"
               ": > \"$out\"\n"
               "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$out\"; done\n",
               0755);
}

constexpr const char *kLocalConf = "/etc/vexalocalbkp.conf";
constexpr const char *kNetConf = "/etc/vexanetbkp.conf";
constexpr const char *kS3Conf = "/etc/vexanetbkps3.conf";
constexpr const char *kLunConf = "/usr/vexa/etc/lunbkp/lunbkptask.conf";
constexpr const char *kSmartTasks = "/usr/vexa/etc/smarttasks.info";

constexpr const char *kSecret = "root:$6$s3cr3t.hash.never.copied$:19000:0:99999:7:::\n";

class HostileSchedule : public migration_test::MigrationTest {
protected:
    void BeginWith(std::vector<appliance::FileEntry> files) {
        files.push_back(Put("/victim/.keep", ""));
        files.push_back(Put("/etc/shadow", kSecret, 0600));
        MigrationTest::BeginWith(files);
    }
    // Runs task `id` with "vexa-sched run" and returns what `program` recorded ("(not run)").
    std::string RunTask(long id, const std::string &program) {
        const std::string record = "/tmp/args." + program;
        (void)::unlink(app_->HostPath(record).c_str());  // none yet is as good
        const appliance::RunResult r = app_->Run({"/usr/bin/vexa-sched", "run", std::to_string(id)});
        EXPECT_TRUE(r.ok()) << r.Describe();
        const std::string got = File(record);
        return got == "(missing)" ? "(not run)" : got;
    }
    void ExpectNoMarkers() {
        for (const std::string &m : kMarkers) EXPECT_FALSE(Exists(m)) << m << " was created";
    }
    bool IsDir(const std::string &path) const {
        struct stat st;
        return ::lstat(app_->HostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // The names in the appliance's folder `dir`, sorted, joined by blanks.
    std::string Listing(const std::string &dir) {
        const appliance::RunResult r = app_->Run({"/bin/ls", "-A", dir});
        std::string out = r.out;
        for (char &c : out)
            if (c == '\n') c = ' ';
        return out;
    }
};

// ---- Backup jobs

// Every character the shell treats specially, once inside double quotes and once not.
const std::string kAll = "a b;$(touch /tmp/pwned)`touch /tmp/pwned2`'\"";

struct BackupCase {
    const char *conf;
    std::string name;
    std::string extra;  // further lines of the job's section
    const char *program;
    const char *flag;
    std::string dest_type;  // of a LUN job; "(none)" for the others
};

std::vector<BackupCase> BackupCases() {
    return {
        {kLocalConf, kAll, "", "vexalocalbkp", "-a", "(none)"},
        // Only single quotes and a semicolon: stays inside double quotes.
        {kLocalConf, "it's;touch /tmp/pwned3;'", "", "vexalocalbkp", "-a", "(none)"},
        // A backslash before the closing quote of the old command.
        {kLocalConf, "back\\\";touch /tmp/pwned4;\\", "", "vexalocalbkp", "-a", "(none)"},
        {kNetConf, "$HOME ${IFS}x", "", "vexanetbkp", "-a", "(none)"},
        {kS3Conf, "s3 `touch /tmp/pwned5`", "", "vexanetbkps3", "--s3add", "(none)"},
        // LUN jobs: the target's values only choose the kind, they never run.
        {kLunConf, kAll + " lun", "\tbkp_ip=\"10.0.0.9;$(touch /tmp/pwned6)\"\n", "vexalunbkp", "--eq", "1"},
        {kLunConf, "lun '$(touch /tmp/pwned7)'", "\tbkp_server=\"\"\n\tbkp_ip=\"\"\n", "vexalunbkp", "--eq",
         "0"},
        {kLunConf, "srv", "\tbkp_server=\"nas;`touch /tmp/pwned`\"\n", "vexalunbkp", "--eq", "1"},
    };
}

TEST_F(HostileSchedule, BackupJobNamesRunAsOneArgumentOfTheirProgram) {
    std::map<std::string, std::string> confs;
    std::string crontab = "SHELL=/bin/sh\n";
    int minute = 0;
    for (const BackupCase &c : BackupCases()) {
        confs[c.conf] += "[" + c.name + "]\n\tbkp_folders=\"/x\"\n" + c.extra;
        const std::string flag = c.flag;
        crontab += std::to_string(minute++) + "\t2\t*\t*\t*\troot\t/usr/vexa/bin/" + c.program + " " + flag +
                   " \"" + c.name + "\"\n";
    }
    std::vector<appliance::FileEntry> files = {Put("/etc/crontab", crontab)};
    for (const auto &[conf, text] : confs) files.push_back(Put(conf, text));
    for (const char *p : {"vexalocalbkp", "vexanetbkp", "vexanetbkps3", "vexalunbkp"})
        files.push_back(Recorder(std::string("/usr/vexa/bin/") + p));
    BeginWith(files);

    EXPECT_EQ(Action(MigrateBackupSchedules), -1);  // always reported as failed
    ExpectNoMarkers();
    const std::map<long, TaskFields> tasks = StoredTasks(*app_);
    EXPECT_EQ(tasks.size(), BackupCases().size());
    // The old lines are gone: only the scheduler's lines and the first one are left.
    const std::string after = File("/etc/crontab");
    EXPECT_EQ(after.find("/usr/vexa/bin/"), std::string::npos) << after;

    for (int pass = 0; pass < 2; ++pass) {
        for (const BackupCase &c : BackupCases()) {
            SCOPED_TRACE(c.name + (pass == 0 ? " (migrated)" : " (commands rewritten)"));
            const std::string id = SectionValue(c.conf, c.name, "schedule_id");
            ASSERT_NE(id, "(none)");
            EXPECT_EQ(SectionValue(c.conf, c.name, "dest_type"), c.dest_type);
            const long task_id = std::stol(id);
            ASSERT_TRUE(tasks.contains(task_id));
            EXPECT_EQ(tasks.at(task_id).at("name"), c.name);
            EXPECT_EQ(RunTask(task_id, c.program), vos_test::Cat({"[", c.flag, "][", c.name, "]"}));
        }
        // The second pass: the commands as the task command rewrite makes them.
        if (pass == 0) {
            EXPECT_EQ(Action(UpdateBackupTaskCommands), 0);
        }
    }
    ExpectNoMarkers();
}

TEST_F(HostileSchedule, ShareNamesBecomeFoldersAsTheyAre) {
    BeginWith(
        {Put(kNetConf, "[job]\n\tbkp_shares=\"a b;$(touch /tmp/pwned),c'd`touch /tmp/pwned2`,e\\f\"\n")});
    EXPECT_EQ(Call([] { return UpdateBkpConf() == 0 ? 0 : 1; }).exit_code, 0);
    EXPECT_EQ(SectionValue(kNetConf, "job", "bkp_folders"),
              "/a b;$(touch /tmp/pwned):/c'd`touch /tmp/pwned2`:/e\\f");
    EXPECT_EQ(SectionValue(kNetConf, "job", "bkp_shares"), "(none)");
    ExpectNoMarkers();
}

// ---- Disk self-tests, power-offs and the crontab clean-up

struct SmartCase {
    std::string disks;
    std::string type;
    std::string name;
    std::string app_args;  // as the front end reads it: one JSON object of three strings
};

TEST_F(HostileSchedule, DiskTestWordsRunAsArgumentsOfTheTestProgram) {
    // The file's fields are blank-free words (the scanner splits at blanks).
    const std::vector<SmartCase> cases = {
        {"sd'a\";$(touch${IFS}/tmp/pwned)`touch${IFS}/tmp/pwned2`", "quick",
         "Test on sd'a\";$(touch${IFS}/tmp/pwned)`touch${IFS}/tmp/pwned2`",
         R"({"selected_disks":"sd'a\";$(touch${IFS}/tmp/pwned)`touch${IFS}/tmp/pwned2`","test_range":"sel","test_style":"quick"})"},
        {"sdb", "x;$(touch${IFS}/tmp/pwned3)'\"\\", "Test on disk 2",
         R"({"selected_disks":"sdb","test_range":"sel","test_style":"x;$(touch${IFS}/tmp/pwned3)'\"\\"})"},
        {"$HOME|touch${IFS}/tmp/pwned4", "long&&touch${IFS}/tmp/pwned5",
         "Test on $HOME|touch${IFS}/tmp/pwned4",
         R"({"selected_disks":"$HOME|touch${IFS}/tmp/pwned4","test_range":"sel","test_style":"long&&touch${IFS}/tmp/pwned5"})"},
    };
    std::string file;
    for (const SmartCase &c : cases) file += c.disks + "\t" + c.type + "\t7f\t3:30\n";
    BeginWith({Put(kSmartTasks, file), Put("/etc/crontab", "SHELL=/bin/sh\n"),
               Recorder("/usr/vexa/bin/vexa_smart_test")});

    EXPECT_EQ(Action(MigrateSmartTasks), 0);
    const std::map<long, TaskFields> tasks = StoredTasks(*app_);
    ASSERT_EQ(tasks.size(), cases.size());
    long id = 1;
    for (const SmartCase &c : cases) {
        SCOPED_TRACE(c.disks);
        ASSERT_TRUE(tasks.contains(id));
        EXPECT_EQ(tasks.at(id).at("name"), c.name);
        EXPECT_EQ(tasks.at(id).at("app args"), c.app_args);
        EXPECT_EQ(RunTask(id, "vexa_smart_test"), "[--type=" + c.type + "][--disk=sel][" + c.disks + "]");
        ++id;
    }
    ExpectNoMarkers();
}

TEST_F(HostileSchedule, CrontabLinesAreReadNeverRun) {
    const std::string keep = "9\t3\t*\t*\t*\troot\techo 'keep;$(touch /tmp/pwned5)`touch /tmp/pwned6`\"'\n";
    BeginWith({Put("/etc/crontab",
                   "SHELL=/bin/sh\n"
                   "0\t1\t*\t*\t*\troot\t/sbin/poweroff;touch /tmp/pwned\n"
                   "5\t2\t*\t*\t1\troot\t/sbin/poweroff \"$(touch /tmp/pwned2)\"\n"
                   "7\t3\t*\t*\t*\troot\tvacuumdb '$(touch /tmp/pwned3)'\n"
                   "8\t3\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html`touch /tmp/pwned4`\n" +
                       keep)});
    EXPECT_EQ(Action(UpdateCrondConf), 0);
    EXPECT_EQ(Action(UpdatePoweroffTask), 0);
    // A power-off line is replaced whole: what followed the program on it is gone too.
    EXPECT_EQ(File("/etc/crontab"), "SHELL=/bin/sh\n" + keep +
                                        "0\t1\t*\t*\t*\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n"
                                        "5\t2\t*\t*\t1\troot\t/usr/vexa/bin/vexa_poweroff_feasible_check\n");
    ExpectNoMarkers();
}

// ---- The scheduler: task names, commands and plugins

// A plugin of the task edit whose file name holds every special character (but '/': its
// markers are made in the current folder, which the tests make /tmp); it records the new
// task's name it was given.
appliance::FileEntry HostilePlugin() {
    return Put("/usr/libexec/task_edit/p b;$(touch pwned5)`touch pwned6`'\"\n",
               "#!/bin/sh\n"
               "if [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n"
               "printf '%s' \"$NEW_NAME\" > \"/tmp/plugin.${1#--}\"\n",
               0755);
}

TEST_F(HostileSchedule, TaskNamesAndCommandsAreStoredAndRunAsTheyAre) {
    struct TaskCase {
        std::string name;
        std::string stored_name;  // a newline becomes a blank: the store has one line a key
        std::string arg;          // the one argument the command passes, single-quoted in it
    };
    const std::vector<TaskCase> cases = {
        {kAll + "\nsecond line", kAll + " second line", kAll + "\n;$(touch /tmp/pwned3)"},
        {"[7]\nid=99\ncmd=dG91Y2ggL3B3bmVk", "[7] id=99 cmd=dG91Y2ggL3B3bmVk",
         "x]\n[8]\ncmd=dG91Y2ggL3B3bmVk"},
        {"`touch /tmp/pwned4`", "`touch /tmp/pwned4`", "$(touch /tmp/pwned4)"},
    };
    BeginWith({Put("/etc/crontab", "SHELL=/bin/sh\n"), Recorder("/usr/bin/rec"), HostilePlugin()});

    const std::string crontab_before = File("/etc/crontab");
    long id = 1;
    for (const TaskCase &c : cases) {
        SCOPED_TRACE(c.stored_name);
        // The command as a caller builds it: the value single-quoted for the shell.
        std::string quoted = "'";
        for (char ch : c.arg) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        const std::string cmd = "/usr/bin/rec " + quoted + "'";
        const appliance::RunResult r = Call([&c, &cmd] {
            if (::chdir("/tmp") != 0) return 3;
            VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
            if (t == nullptr) return 2;
            (void)VEXASchedTaskSetName(t, c.name.c_str());
            (void)VEXASchedTaskSetCmd(t, cmd.c_str());
            (void)VEXASchedTaskSetRunHour(t, 2);
            // Saved twice: the second save is an edit, which the plugins are told about.
            const int saved = VEXASchedTaskSave(t) == 0 && VEXASchedTaskSave(t) == 0 ? 0 : 1;
            VEXASchedTaskFree(t);
            return saved;
        });
        ASSERT_EQ(r.exit_code, 0) << r.Describe();
        const std::map<long, TaskFields> tasks = StoredTasks(*app_);
        ASSERT_TRUE(tasks.contains(id));
        EXPECT_EQ(tasks.at(id).at("name"), c.stored_name);
        // The command comes back whole (newline included) when it runs.
        EXPECT_EQ(RunTask(id, "rec"), "[" + c.arg + "]");
        // The plugin ran (without a shell: its name is just a name) and got the name cut to 31.
        EXPECT_EQ(File("/tmp/plugin.pre"), c.name.substr(0, 31));
        ++id;
    }
    // One task per section, each with its own crontab line that names only its id.
    EXPECT_EQ(StoredTasks(*app_).size(), cases.size());
    EXPECT_EQ(File("/etc/crontab"), crontab_before +
                                        "0\t2\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=1\n"
                                        "0\t2\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=2\n"
                                        "0\t2\t*\t*\t*\troot\t/tmp/vexaschedtask --run id=3\n");
    // "vexa-sched list": one line per task.
    const appliance::RunResult list = app_->Run({"/usr/bin/vexa-sched", "list"});
    EXPECT_TRUE(list.ok()) << list.Describe();
    std::istringstream lines(list.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind('\t') + 1));
    ASSERT_EQ(names.size(), cases.size()) << list.out;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names[i], cases[i].stored_name);
    ExpectNoMarkers();
}

// ---- Links planted in /tmp

TEST_F(HostileSchedule, LockFolderThatIsALinkIsReplaced) {
    BeginWith({});
    ASSERT_NO_FATAL_FAILURE(Plant("/tmp/lock", "/victim"));
    const appliance::RunResult r = Call([] {
        if (VLIBCFileLock(kLockLunbkptask | kFileLockExclusive, 1) != 0) return 1;
        (void)VLIBCFileUnlock(kLockLunbkptask);  // the test needs the hold only once
        vlibc::ResourceLock lock;
        return lock.Acquire(kCrontabLockName, 1) == 0 ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(Listing("/victim"), ".keep ");
    EXPECT_TRUE(IsDir("/tmp/lock"));
    EXPECT_TRUE(Exists("/tmp/lock/lock_lunbkptask"));
    EXPECT_TRUE(Exists("/tmp/lock/lock_crontab"));
}

TEST_F(HostileSchedule, LockFilesThatAreLinksAreNeverFollowed) {
    // Another user made the lock folder first and planted links in it.
    BeginWith({Put("/victim/existing", "kept\n")});
    ASSERT_EQ(::mkdir(app_->HostPath("/tmp/lock").c_str(), 0777), 0);
    ASSERT_EQ(::chown(app_->HostPath("/tmp/lock").c_str(), kOtherUser, kOtherUser), 0);
    struct Planted {
        const char *lock;
        const char *target;
        unsigned bit;
    };
    // A dangling link (root would create its target) and a link to a file (root would
    // open it), each alone among the lock files.
    const Planted planted[] = {
        {"/tmp/lock/lock_lunbkptask", "/victim/new", kLockLunbkptask},
        {"/tmp/lock/lock_pw", "/victim/existing", kLockPw},
    };
    for (const Planted &p : planted) {
        SCOPED_TRACE(p.lock);
        ASSERT_EQ(std::system(("rm -f " + app_->HostPath("/tmp/lock") + "/*").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(Plant(p.lock, p.target));
        const unsigned bit = p.bit;
        // Refused, not waited for: the link stays where it is.
        EXPECT_EQ(Call([bit] { return VLIBCFileLock(bit | kFileLockExclusive, 0) == 0 ? 0 : 1; }).exit_code,
                  1);
        EXPECT_TRUE(IsLink(p.lock));
        EXPECT_EQ(Listing("/victim"), ".keep existing ");
    }
    ASSERT_EQ(std::system(("rm -f " + app_->HostPath("/tmp/lock") + "/*").c_str()), 0);
    EXPECT_EQ(File("/victim/existing"), "kept\n");
    // The resource locks likewise.
    ASSERT_NO_FATAL_FAILURE(Plant("/tmp/lock/lock_crontab", "/victim/crontab_lock"));
    EXPECT_NE(Call([] {
                  vlibc::ResourceLock lock;
                  return lock.Acquire(kCrontabLockName, 0) == 0 ? 0 : 1;
              }).exit_code,
              0);
    EXPECT_FALSE(Exists("/victim/crontab_lock"));
}

TEST_F(HostileSchedule, TaskStoreThatIsALinkIsNotCopiedAround) {
    const std::string persistent =
        "[1]\nid=1\nname=Task 1\nrun hour=1\nrun min=0\napp=\napp name=\naction=\n"
        "cmd=dHJ1ZQ==\nstate=enabled\ntype=daily\n";
    BeginWith({Put("/etc/crontab", "SHELL=/bin/sh\n"), Put("/usr/vexa/etc/scheduled_tasks", persistent)});
    ASSERT_NO_FATAL_FAILURE(Plant("/tmp/scheduled_tasks", "/etc/shadow"));
    const appliance::RunResult r = Call([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr) return 2;
        (void)VEXASchedTaskSetName(t, "new");
        (void)VEXASchedTaskSetCmd(t, "true");
        const int saved = VEXASchedTaskSave(t);
        VEXASchedTaskFree(t);
        return saved == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_TRUE(LoggedMatching(R"(/tmp/scheduled_tasks is a symbolic link: refused\..*)"));
    EXPECT_EQ(File("/usr/vexa/etc/scheduled_tasks"), persistent);
    EXPECT_EQ(File("/etc/shadow"), kSecret);
    EXPECT_TRUE(IsLink("/tmp/scheduled_tasks"));
    EXPECT_EQ(File("/etc/crontab"), "SHELL=/bin/sh\n");
}

}  // namespace
