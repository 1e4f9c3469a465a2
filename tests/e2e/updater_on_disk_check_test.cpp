// The -d run: a patch compared with the system installed on the disks, so that a network
// install never puts an older build over a newer one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

class UpdaterOnDiskCheck : public UpdaterApplianceTest {};

TEST_F(UpdaterOnDiskCheck, RefusedUnlessNetworkInstall) {
    appliance::Description spec = ApplianceDescription();
    spec.initrd = true;
    Installed on_disk;
    InstallOnDisk(&spec, on_disk);
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    const appliance::RunResult r = Run({"-d", kPatchDir});
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_TRUE(Logged("Bad parameters: is network install: 0"));
    EXPECT_TRUE(NotMounted("/tmpRoot"));
    EXPECT_FALSE(Exists("/tmpRoot"));  // not even the mount point was made
}

TEST_F(UpdaterOnDiskCheck, Outcomes) {
    struct Case {
        const char *name;
        std::optional<Installed> on_disk;  // nullopt: no system on the disk
        std::function<void(vexa_patch::PatchSpec &)> change;
        int status;
        const char *line;
    };
    auto build = [](const char *b) {
        Installed s;
        s.build = b;
        return s;
    };
    auto major1 = [] {
        Installed s;
        s.major = "1";
        return s;
    };
    auto keep = [](vexa_patch::PatchSpec &) {};
    const Case cases[] = {
        {"nothing installed, no patch VERSION either", std::nullopt,
         [](vexa_patch::PatchSpec &p) { p.version.reset(); }, 0, nullptr},
        {"older build on disk", build("2999"), keep, 0, "orgBuildNumber = 2999, newBuildNumber=3000"},
        {"equal build on disk", build("3000"), keep, 0, "orgBuildNumber = 3000, newBuildNumber=3000"},
        {"newer build on disk", build("3001"), keep, 10, "orgBuildNumber = 3001, newBuildNumber=3000"},
        {"major 1 on disk", major1(), keep, 13, "orgMajorVersion=1, patch version: 4"},
        {"patch VERSION missing", build("2999"), [](vexa_patch::PatchSpec &p) { p.version.reset(); }, 7,
         "the file [/tmp/upd@te/VERSION]"},
        {"patch without unique", build("2999"), [](vexa_patch::PatchSpec &p) { p.version->Remove("unique"); },
         9, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = ApplianceDescription();
        spec.initrd = false;
        if (c.on_disk) InstallOnDisk(&spec, *c.on_disk);
        vexa_patch::PatchSpec patch = PatchSpec();
        c.change(patch);
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
        const appliance::RunResult r = Run({"-d", kPatchDir});
        EXPECT_EQ(r.exit_code, c.status) << r.Describe();
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
        // An accepted patch leaves its line in the update log, like an update would.
        const bool upgrade_line = UpdateLog().find("\tUpgrade from version ") != std::string::npos;
        EXPECT_EQ(upgrade_line, c.status == 0 && c.on_disk.has_value());
        EXPECT_TRUE(NotMounted("/tmpRoot"));
    }
}

TEST_F(UpdaterOnDiskCheck, UnmountableSystemGives5) {
    appliance::Description spec = ApplianceDescription();
    spec.initrd = false;
    spec.files.push_back(appliance::File("/tmpRoot", "not a directory"));
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    const appliance::RunResult r = Run({"-d", kPatchDir});
    EXPECT_EQ(r.exit_code, 5) << r.Describe();
    EXPECT_TRUE(Logged("fail to make directory :/tmpRoot"));
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
}

// A second mount request for the device already at /tmpRoot is answered from the mount
// table instead of mounting it twice.
TEST_F(UpdaterOnDiskCheck, AlreadyMountedSystemIsUsedAsIs) {
    appliance::Description spec = ApplianceDescription();
    spec.initrd = false;
    Installed on_disk;
    on_disk.build = "2999";
    InstallOnDisk(&spec, on_disk);
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    const appliance::RunResult mount =
        app_->Run({"/bin/sh", "-c", "mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot"});
    ASSERT_EQ(mount.exit_code, 0) << mount.Describe();
    ASSERT_TRUE(Mounted("/tmpRoot"));
    const appliance::RunResult r = Run({"-d", kPatchDir});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Logged("already mounted. dev=/dev/md0, path=/tmpRoot"));
    EXPECT_FALSE(LoggedMatching("mount root partition failed.*"));
    EXPECT_TRUE(NotMounted("/tmpRoot"));  // the check always force-unmounts afterwards
}

// Without RAID support the system partition is the first partition of the first disk.
TEST_F(UpdaterOnDiskCheck, WithoutRaidTheSystemIsOnSda1) {
    appliance::Description spec = ApplianceDescription({}, /*raid=*/false);
    spec.initrd = false;
    Installed on_disk;
    on_disk.build = "3001";
    InstallOnDisk(&spec, on_disk);
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    const appliance::RunResult r = Run({"-d", kPatchDir});
    EXPECT_EQ(r.exit_code, 10) << r.Describe();
    EXPECT_TRUE(Logged("orgBuildNumber = 3001, newBuildNumber=3000"));
    EXPECT_TRUE(NotMounted("/tmpRoot"));
}

}  // namespace
