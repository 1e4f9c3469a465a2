// The factory partition's boot loader and startup script, and the copy of the boot images
// for a later system migration, inside a virtual appliance, run from the patch directory
// as the update run calls them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "updater/boot_loader.h"
#include "updater/system_migration_backup.h"

namespace {

using namespace updater_e2e;

const std::string kLoader = vexa_patch::FillerBytes("bundle VexaBootLoader.efi", 5000);
// The line end is part of the expected bytes: the copy is compared exactly, so "\r\n" must arrive
// unchanged.
const std::string kScript = "fs0:\\EFI\\boot\\VexaBootLoader.efi -new\r\n";

struct LoaderCase {
    std::string name;
    // An empty text stands for a build number that cannot be read; the step then copies nothing
    // and returns 0.
    std::string build;
    bool loader;  // in the bundle
    bool script;
    // A set of bits: 1 for the boot loader copied, 2 for the startup script copied, so 3 means
    // both and 0 neither.
    int result;
    std::vector<std::string> lines;
};

std::ostream &operator<<(std::ostream &os, const LoaderCase &c) { return os << c.name; }

class BootLoaderUpdate : public UpdaterApplianceTest, public ::testing::WithParamInterface<LoaderCase> {};

// Runs the step once per row and checks result, log and partition together. The expected partition
// content is derived from the expected result, so a row needs no file contents of its own.
TEST_P(BootLoaderUpdate, CopiedOnlyOntoOldReleases) {
    const LoaderCase &c = GetParam();
    Installed installed;
    installed.build = c.build;
    vexa_patch::PatchSpec patch = PatchSpec();
    if (c.loader) patch.files["VexaBootLoader.efi"] = {kLoader, 0644};
    if (c.script) patch.files["startup.nsh"] = {kScript, 0644};
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));

    // No row expects -1, so a result that was never written cannot pass for a real one.
    int result = -1;
    ASSERT_TRUE(RunStage([] { return VEXABootLoaderUpdate(); }, &result));
    EXPECT_EQ(result, c.result);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line));

    // What the factory partition holds afterwards: the bundle's copy where one was due,
    // the installed release's otherwise.
    std::string want_loader, want_script;
    // Starts from what the same installed release puts on the partition. A file that is not due
    // must still be there unchanged, not merely differ from the bundle's.
    for (const vexa_patch::InstalledFile &f : vexa_patch::FactoryPartitionFiles(installed)) {
        if (f.path == "/EFI/boot/VexaBootLoader.efi") want_loader = f.text;
        if (f.path == "/startup.nsh") want_script = f.text;
    }
    // Result 2, for example, leaves want_loader at the installed text and sets want_script to the
    // bundle's, while result 3 replaces both.
    if (c.result & 1) want_loader = kLoader;
    if (c.result & 2) want_script = kScript;
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kFactory, "/EFI/boot/VexaBootLoader.efi"),
              want_loader);
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kFactory, "/startup.nsh"), want_script);
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

// Build 2215 is the last that gets the files and 2216 the first that does not. The two copies are
// independent: a bundle with one file still delivers that one, gives its bit alone and logs the
// other as missing.
INSTANTIATE_TEST_SUITE_P(
    ByBuildAndBundle, BootLoaderUpdate,
    ::testing::Values(
        LoaderCase{"Build2215BothFiles", "2215", true, true, 3, {}},
        LoaderCase{"Build2216NothingCopied", "2216", true, true, 0, {}},
        LoaderCase{"NoStartupScript",
                   "2215",
                   true,
                   false,
                   1,
                   {"Efi startup script upgrade needed file does not exist"}},
        LoaderCase{"NoBootLoader", "2000", false, true, 2, {"GRUB upgrade needed file does not exist"}},
        LoaderCase{"BuildNumberUnreadable", "", true, true, 0, {"Failed to get build number"}}),
    [](const ::testing::TestParamInfo<LoaderCase> &info) { return info.param.name; });

TEST_F(UpdaterApplianceTest, BootLoaderFolderIsMadeWhenTheFactoryPartitionLacksIt) {
    Installed installed;
    installed.build = "2215";
    appliance::Description spec = ApplianceDescription(installed);
    // Empties the partition, so /EFI/boot does not exist and the step has to make it before it can
    // copy the loader.
    spec.factory.files.clear();
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["VexaBootLoader.efi"] = {kLoader, 0644};
    ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    int result = -1;
    ASSERT_TRUE(RunStage([] { return VEXABootLoaderUpdate(); }, &result));
    // Only the loader's bit, because this bundle brings no startup.nsh.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kFactory, "/EFI/boot/VexaBootLoader.efi"),
              kLoader);
}

// A boot loader and a startup script too large for the factory partition: neither copy
// fits, each is reported as the step's failure, and the partition holds exactly what it
// held, the old loader and script whole and nothing half-copied beside them.
TEST_F(UpdaterApplianceTest, CopiesThatDoNotFitLeaveTheOldFilesWhole) {
    Installed installed;
    installed.build = "2215";
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["VexaBootLoader.efi"] = {vexa_patch::FillerBytes("large loader", 17 * appliance::kMiB), 0644};
    // Both files are too large, so the test also shows that a failed loader copy does not keep the
    // step from trying the script.
    patch.files["startup.nsh"] = {vexa_patch::FillerBytes("large script", 17 * appliance::kMiB), 0644};
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));
    // Must be taken after Start, when the appliance exists, and before the stage runs, or there
    // would be nothing to compare the outcome with.
    const std::string before = PartitionListing(appliance::Partition::kFactory);
    int result = -1;
    ASSERT_TRUE(RunStage([] { return VEXABootLoaderUpdate(); }, &result));
    // Neither bit is set. A build that is not due also gives 0, so the two log lines below are
    // what tell a failed copy from a skipped one.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(LoggedMatching("Failed to update GRUB, Error\\[1\\]"));
    EXPECT_TRUE(LoggedMatching("Failed to update EFI startup script, Error\\[1\\]"));
    EXPECT_EQ(PartitionListing(appliance::Partition::kFactory), before);
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

// ---------------------------------------------------------------------------------------
// The system-migration copy.

const std::vector<std::string> kPatchFiles = {"zImage",  "rd.gz",   "grub_cksum.vexa",
                                              "updater", "VERSION", "bios.ROM"};
constexpr const char *kCopyDir = "/.vexa/patch";
// The same folder as kCopyDir, seen through the mount at /tmpRoot. The step logs this path, while
// the tests read the partition directly with kCopyDir.
constexpr const char *kDest = "/tmpRoot/.vexa/patch";

// Starts each appliance with an earlier copy already on the system partition. Whether its "stale"
// file survives tells if the step got as far as replacing the folder.
class SystemMigrationBackup : public UpdaterApplianceTest {
protected:
    void StartWith(appliance::Description spec, bool bios = true) {
        vexa_patch::PatchSpec patch = PatchSpec();
        // The base patch has no bios.ROM, so passing false for bios gives a bundle that lacks
        // exactly this one of the six files.
        if (bios) patch.files["bios.ROM"] = {vexa_patch::FillerBytes("bundle bios.ROM", 4096), 0644};
        // A copy of an earlier run that the new one replaces whole.
        spec.system.files.push_back(appliance::File(std::string(kCopyDir) + "/stale", "old"));
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    }
    // The backup hands no result to the tests, so the lambda returns a fixed 0 to give RunStage
    // its int. Success or failure has to be read from the log and the partition.
    void Backup() {
        int ignored = 0;
        ASSERT_TRUE(RunStage(
            [] {
                VEXASystemMigrationImageBackup();
                return 0;
            },
            &ignored));
    }
    // The patch file as the bundle holds it, or nullopt.
    std::optional<std::string> PatchFile(const std::string &name) {
        // Reads the file inside the appliance instead of the patch description, so the copy is
        // compared with what the step really had in front of it.
        std::string text;
        if (!app_->ReadFile(std::string(kPatchDir) + "/" + name, &text)) return std::nullopt;
        return text;
    }
    std::optional<std::string> Copied(const std::string &name) {
        return app_->ReadPartitionFile(appliance::Partition::kSystem, std::string(kCopyDir) + "/" + name);
    }
};

TEST_F(SystemMigrationBackup, SixFilesReplaceTheEarlierCopy) {
    // Covers both places the system partition can be, with a fresh appliance for each.
    for (bool raid : {true, false}) {
        SCOPED_TRACE(raid ? "RAID: /dev/md0" : "no RAID: /dev/sda1");
        ASSERT_NO_FATAL_FAILURE(StartWith(ApplianceDescription({}, raid)));
        Backup();
        for (const std::string &name : kPatchFiles) {
            SCOPED_TRACE(name);
            const std::optional<std::string> want = PatchFile(name);
            // Without this check a file missing from both the bundle and the copy would pass,
            // since two empty optionals compare equal.
            ASSERT_TRUE(want.has_value());
            EXPECT_EQ(Copied(name), want);
        }
        EXPECT_EQ(Copied("stale"), std::nullopt);
        EXPECT_TRUE(
            Logged(std::string("successfully backup image for System Migration in path (") + kDest + ")."));
        EXPECT_TRUE(NotMounted("/tmpRoot"));
        // Drops the first appliance before the next round starts its own.
        app_.reset();
    }
}

TEST_F(SystemMigrationBackup, BundleWithoutBiosImageStopsAtThatName) {
    ASSERT_NO_FATAL_FAILURE(StartWith(ApplianceDescription(), false));
    Backup();
    EXPECT_TRUE(Logged("can't stat file bios.ROM"));
    // A file that cannot be found must not be reported as a lack of space.
    EXPECT_FALSE(Logged("not enough space."));
    // The folder was made anew and the files before the missing one copied.
    EXPECT_EQ(Copied("stale"), std::nullopt);
    // bios.ROM is the last name in kPatchFiles, so the five before it are expected in the new
    // folder although the backup as a whole failed.
    for (const std::string &name : kPatchFiles) {
        SCOPED_TRACE(name);
        if (name == "bios.ROM") {
            EXPECT_EQ(Copied(name), std::nullopt);
        } else {
            EXPECT_EQ(Copied(name), PatchFile(name));
        }
    }
    // The pattern is a regular expression, so the literal brackets and dots of the message are
    // escaped. The status 1 is the exit status of the failed copy.
    EXPECT_TRUE(LoggedMatching(std::string("fail to backup image files\\. file\\(bios\\.ROM\\), to "
                                           "path\\(") +
                               kDest + "\\), WEXITSTATUS\\(\\)=1"));
    EXPECT_TRUE(Logged(std::string("fail to back up image to ") + kDest));
    EXPECT_FALSE(LoggedMatching("successfully backup image.*"));
    EXPECT_TRUE(NotMounted("/tmpRoot"));
}

TEST_F(SystemMigrationBackup, UnmountableSystemPartitionIsOnlyLogged) {
    // The appliance says it has RAID, but its system partition is /dev/sda1: /dev/md0
    // does not exist.
    appliance::Description spec = ApplianceDescription({}, false);
    // Rewrites just the text that announces RAID and leaves the disk layout as built, so the step
    // looks for a device that is not there.
    for (appliance::FileEntry &f : spec.files)
        if (f.path == vexa_patch::kDefaultsVexainfoPath) f.contents = VexainfoText({}, true);
    ASSERT_NO_FATAL_FAILURE(StartWith(spec));
    Backup();
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
    // The earlier copy must survive, which shows that nothing is removed unless the partition
    // could be mounted.
    EXPECT_EQ(Copied("stale"), "old");
    EXPECT_TRUE(NotMounted("/tmpRoot"));
}

}  // namespace
