// The update's stages, run inside a virtual appliance, against a hostile patch or /tmp:
// - a boot image in the patch that is a symbolic link (to a secret of root's) never lands
//   on a partition through the stages that copy with "cp -a" or onto the system partition;
// - a link planted at the front end's message file is replaced, never written through.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/hostile_input.h"
#include "updater/bios.h"
#include "updater/boot_loader.h"
#include "updater/system_migration_backup.h"
#include "updater/update_report.h"

namespace {

using namespace updater_e2e;

class HostileInput : public HostileInputTest {
protected:
    // What a stage run inside the appliance (current directory: the patch) returned.
    int StageResult(const std::function<int()> &stage) {
        int result = -99;
        EXPECT_TRUE(RunStage(stage, &result));
        return result;
    }
};

// The stages that copy with "cp -a" (which would put the link itself onto a partition) or
// into the system partition refuse a link in the patch as well: the BIOS step fails, the
// boot loader is not updated, the system-migration copy is not made (and the last one
// stays).
TEST_F(HostileInput, LinkedImagesNeverReachAPartition) {
    struct Case {
        const char *item;
        std::string build;  // the running system's build
        std::function<int()> stage;
        int result;
        appliance::Partition partition;
        std::string path;  // where the item would land on the partition
    };
    const Case cases[] = {
        {"bios.ROM", "2655", [] { return VEXABiosUpdate(); }, -1, appliance::Partition::kBoot, "/bios.ROM"},
        {"VexaBootLoader.efi", "2215", [] { return VEXABootLoaderUpdate(); }, 2,
         appliance::Partition::kFactory, "/EFI/boot/VexaBootLoader.efi"},
        {"startup.nsh", "2215", [] { return VEXABootLoaderUpdate(); }, 1, appliance::Partition::kFactory,
         "/startup.nsh"},
        {"bios.ROM", "2900",
         [] {
             VEXASystemMigrationImageBackup();
             return 0;
         },
         0, appliance::Partition::kSystem, "/.vexa/patch/bios.ROM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.item) + " on build " + c.build);
        Installed installed;
        installed.build = c.build;
        appliance::Description spec = HostileDescription(installed);
        spec.system.files.push_back(appliance::File("/.vexa/patch/zImage", "the last copy"));
        vexa_patch::PatchSpec patch = PatchSpec();
        for (const char *name : {"bios.ROM", "VexaBootLoader.efi", "startup.nsh"})
            patch.files[name] = {vexa_patch::FillerBytes(name, 512), 0644};
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
        const std::optional<std::string> before = app_->ReadPartitionFile(c.partition, c.path);
        ASSERT_NO_FATAL_FAILURE(LinkPatchItem(c.item, kSecretPath));

        EXPECT_EQ(StageResult(c.stage), c.result);
        EXPECT_TRUE(LoggedMatching(std::string(c.item) + " is a symbolic link: refused"));
        EXPECT_EQ(app_->ReadPartitionFile(c.partition, c.path), before);
        if (c.partition == appliance::Partition::kSystem) {
            EXPECT_EQ(app_->ReadPartitionFile(c.partition, "/.vexa/patch/zImage"), "the last copy");
        }
        EXPECT_EQ(File(kSecretPath), kSecret);
        app_.reset();
    }
}

// The front end's message file with a planted link: the message is written to a file of
// its own, holding only the message, and the link's target keeps its text.
TEST_F(HostileInput, MessageFileLinkIsReplacedNotReadThrough) {
    ASSERT_NO_FATAL_FAILURE(Start(HostileDescription()));
    ASSERT_NO_FATAL_FAILURE(Plant("/tmp/update.message", kSecretPath));
    EXPECT_EQ(StageResult([] {
                  SetUpdateExtraMessage("Please upgrade to VOS 4.0 first.");
                  return 0;
              }),
              0);
    EXPECT_EQ(File(kSecretPath), kSecret);
    EXPECT_FALSE(IsLink("/tmp/update.message"));
    EXPECT_EQ(ExtraMessage(), ExtraMessageFile("Please upgrade to VOS 4.0 first."));
}

}  // namespace
