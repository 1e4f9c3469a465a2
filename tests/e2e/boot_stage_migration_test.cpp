// The boot-stage migration runs of the real program (updater -c STAGE -p VERSION) on the
// installed system, as the appliance's start-up scripts run them on every boot.
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/updater_appliance.h"

namespace {

using updater_e2e::ApplianceDescription;

class BootStageMigrationTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        Start(ApplianceDescription());
    }

    appliance::RunResult Stage(const std::string &stage) {
        return Run({"-c", stage, "-p", "/etc.defaults/VERSION"});
    }

    // Text, inode and modification time of every file of the settings folders: a file left
    // alone keeps all three.
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        const appliance::RunResult r = app_->Run(
            {"/usr/bin/find", "/etc", "/etc.defaults", "/usr/vexa", "-type", "f", "-printf", "%p %i %T@\n"});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const std::string path = line.substr(0, line.find(' '));
            files[path] = line + "\n" + File(path);
        }
        EXPECT_GT(files.size(), 10u) << r.Describe();
        return files;
    }

    // Whether every file is as in `before` (text, inode and time); names those that are not.
    ::testing::AssertionResult Unchanged(const std::map<std::string, std::string> &before) {
        const std::map<std::string, std::string> now = Snapshot();
        bool same = now.size() == before.size();
        std::string report;
        for (const auto &[path, state] : now) {
            const auto old = before.find(path);
            if (old == before.end()) {
                report += "\nnew: " + state;
                same = false;
            } else if (old->second != state) {
                report += "\nwas: " + old->second + "\nnow: " + state;
                same = false;
            }
        }
        if (same) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "files changed:" << report;
    }
};

// Before the network starts: the LAN port count is taken from the defaults, the wireless
// files stay on this wireless model; a second boot changes nothing at all.
TEST_F(BootStageMigrationTest, BeforeNetworkStartSettlesAfterOneBoot) {
    ASSERT_TRUE(app_->WriteFile("/etc/vexainfo.conf", "supportraid=\"yes\"\nmaxlanport=\"1\"\n"));
    appliance::RunResult r = Stage("before_network_start");
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(File("/etc/vexainfo.conf"), "supportraid=\"yes\"\nmaxlanport=\"2\"\n");
    EXPECT_TRUE(Logged("[MigrateCheckInfoMaxLanPort] Success !"));
    EXPECT_TRUE(Exists("/etc/sysconfig/network-scripts/ifcfg-lbr0"));

    const std::map<std::string, std::string> before = Snapshot();
    r = Stage("before_network_start");
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Unchanged(before));
}

// Before the volumes are assembled: the system is marked as not set up (no installer
// marker), and this model keeps its domain settings; again, a second boot changes nothing.
TEST_F(BootStageMigrationTest, BeforeSpaceAssembleMarksTheSystemNotSetUp) {
    const std::string smb = File("/usr/vexa/etc/smb.conf");
    appliance::RunResult r = Stage("before_space_assemble");
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_NE(File("/etc/vexainfo.conf").find("configured=\"no\"\n"), std::string::npos);
    EXPECT_EQ(File("/etc/vexainfo.conf").find("configured=\"yes\""), std::string::npos);
    EXPECT_TRUE(
        Logged("[MigrateCheckDomainConf] Skip removing domain config (is_support: 1, is_enabled: 0)"));
    EXPECT_EQ(File("/usr/vexa/etc/smb.conf"), smb);

    const std::map<std::string, std::string> before = Snapshot();
    r = Stage("before_space_assemble");
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Unchanged(before));
}

// Before the services start: "max protocol" leaves both file-sharing configurations.
TEST_F(BootStageMigrationTest, BeforeServiceStartDropsTheProtocolLimit) {
    for (const char *path : {"/usr/vexa/etc/smb.conf", "/usr/vexa/etc.defaults/smb.conf"})
        ASSERT_NE(File(path).find("max protocol"), std::string::npos)
            << path << ": the installed system has no limit";
    (void)Stage("before_service_start");  // its other actions are not this test's subject
    for (const char *path : {"/usr/vexa/etc/smb.conf", "/usr/vexa/etc.defaults/smb.conf"}) {
        const std::string text = File(path);
        EXPECT_EQ(text.find("max protocol"), std::string::npos) << path << ":\n" << text;
        EXPECT_NE(text.find("\tworkgroup=WORKGROUP\n"), std::string::npos) << text;
    }
}

}  // namespace
