// One update at a time: an update run holds its lock and the migration lock from before
// its first report to its end, and a second update started meanwhile ends at once with
// code 41 ("error_apply_lock") without touching anything of the running one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/progress_trail.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

class UpdateRunExclusion : public UpdaterApplianceTest {
protected:
    // Takes the named lock of the appliance ("/tmp/lock/<name>") from this test process.
    void HoldLock(const std::string &name) {
        const std::string dir = app_->HostPath("/tmp/lock");
        ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) << dir;
        held_.reset(::open((dir + "/" + name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(held_) << name;
        ASSERT_EQ(::flock(held_.get(), LOCK_EX | LOCK_NB), 0) << name;
    }
    vlibc::UniqueFd held_;
};

// A second update started while the first decompresses the system archive (the fake xz
// starts it, and looks at both locks, from inside the first run).
TEST_F(UpdateRunExclusion, SecondUpdateDuringTheFirstEndsWith41AndTouchesNothing) {
    const std::string xz =
        "#!/bin/sh\n"
        "for l in lock_update_run lock_update_config; do\n"
        "  if /usr/bin/flock -n /tmp/lock/$l true; then echo \"$l free\"; else echo \"$l held\"; fi\n"
        "done > /tmp/locks.seen\n"
        "if mkdir /tmp/second 2>/dev/null; then\n"  // once: a second run that is let through would recurse
        "  /tmp/upd@te/updater > /tmp/second.out 2>&1\n"
        "  echo $? > /tmp/second.status\n"
        "fi\n"
        "head -c 65536 /dev/zero\n";
    appliance::Description spec = ApplianceDescription();
    spec.files.push_back(Put("/usr/bin/xz", xz, 0755));
    ASSERT_NO_FATAL_FAILURE(Start(spec));

    int status = -1;
    const std::vector<std::string> trail = ProgressTrail({"-x"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(File("/tmp/locks.seen"), "lock_update_run held\nlock_update_config held\n");
    EXPECT_EQ(File("/tmp/second.status"), "41\n");
    EXPECT_NE(File("/tmp/second.out").find("another update is running"), std::string::npos)
        << File("/tmp/second.out");
    // The trail is the first run's alone (strace follows the second run too).
    std::vector<std::string> want{"A:0", "A:10", "A:100"};
    want.insert(want.end(), kBootStageTrail.begin(), kBootStageTrail.end());
    want.insert(want.end(), kStagedEndTrail.begin(), kStagedEndTrail.end());
    EXPECT_EQ(vos_test::FoldDecompressionRecords(trail), want);
    const std::string log = UpdateLog();
    EXPECT_EQ(log.find("\tStart of the update...\n"), log.rfind("\tStart of the update...\n")) << log;
    EXPECT_TRUE(Exists("/volume1/VexaUpgrade.tar"));
    EXPECT_FALSE(Exists("/volume1/VexaUpgrade.tar.gz"));
}

// An update that finds either lock taken (another update, or a migration run going) ends
// at once: exit status 41, no progress record, no update log line, nothing on the volume
// or the boot partition, and the reason on the system log and standard error.
TEST_F(UpdateRunExclusion, UpdateFindingALockTakenEndsWith41) {
    struct Case {
        const char *lock;
        const char *reason;
    };
    const Case cases[] = {
        {"lock_update_run", "another update is running"},
        {"lock_update_config", "a configuration migration is running"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lock);
        appliance::Description spec = ApplianceDescription();
        spec.files.push_back(Put("/tmp/update.progress", "C:16:      "));
        spec.files.push_back(Put("/var/log/vexaupdate.log", "2026/12/18 06:00:00\tStart of the update...\n"));
        app_.reset();
        ASSERT_NO_FATAL_FAILURE(Start(spec));
        ASSERT_NO_FATAL_FAILURE(HoldLock(c.lock));
        const std::string boot = PartitionListing(appliance::Partition::kBoot);

        const appliance::RunResult r = Run({});
        EXPECT_EQ(r.exit_code, 41) << r.Describe();
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(LoggedMatching(std::string(c.reason) + " \\(/tmp/lock/" + c.lock + ".*"));
        EXPECT_EQ(Progress(), "C:16:      ");
        EXPECT_EQ(UpdateLog(), "2026/12/18 06:00:00\tStart of the update...\n");
        EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
        EXPECT_FALSE(Exists("/volume1/VexaUpgrade.tar"));
        EXPECT_FALSE(Exists("/volume1/VexaUpgrade.tar.gz"));
        EXPECT_TRUE(Exists(std::string(kPatchDir) + "/hda1.tgz"));
        EXPECT_EQ(PartitionListing(appliance::Partition::kBoot), boot);
        held_.reset();
    }
}

// The lock goes with the process: after a run killed outright, the next one runs.
TEST_F(UpdateRunExclusion, LockOfAKilledRunIsGone) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    ASSERT_NO_FATAL_FAILURE(HoldLock("lock_update_run"));
    EXPECT_EQ(Run({}).exit_code, 41);
    held_.reset();  // the holder ends: the kernel drops its lock
    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Logged(kUpdateDone));
}

}  // namespace
