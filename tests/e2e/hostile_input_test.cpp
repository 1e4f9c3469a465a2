// Hostile patches and a hostile /tmp, against the real program and its stages inside a
// virtual appliance:
// - a patch whose files are symbolic links pointing outside it (at a secret, a folder, or
//   a file outside that holds just what the patch would): refused with a clear line before
//   anything is copied or moved, and nothing of the link's target lands anywhere;
// - links another user plants in /tmp at the fixed names the program writes (its scratch
//   files, the front end's report files, the boot mount point): never written or mounted
//   through, and the run still works on the right files;
// - a patch directory longer than the program can hold: refused, never cut to another one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "updater/bios.h"
#include "updater/boot_loader.h"
#include "updater/system_migration_backup.h"
#include "updater/update_report.h"

namespace {

using namespace updater_e2e;

// A file no update may read into its outputs or write: a line of it anywhere in the
// results, or any change to it, is a failure.
constexpr const char *kSecret = "root:$6$s3cr3t.hash.never.copied$:19000:0:99999:7:::\n";
constexpr const char *kSecretPath = "/etc/shadow";

// The installed system with a secret, plus what a complete update run needs to complete:
// a network install (no migrations) with the previous build on the disk.
appliance::Description HostileDescription(const Installed &installed = {}) {
    appliance::Description spec = ApplianceDescription(installed);
    spec.files.push_back(appliance::File(kSecretPath, kSecret, 0600));
    spec.files.push_back(appliance::File("/victim/.keep", ""));
    spec.initrd = false;
    Installed on_disk = installed;
    on_disk.build = "2999";
    InstallOnDisk(&spec, on_disk);
    return spec;
}

class HostileInput : public UpdaterApplianceTest {
protected:
    // Replaces the patch's item `name` by a symbolic link to `target`.
    void LinkPatchItem(const std::string &name, const std::string &target) {
        const std::string host = app_->HostPath(std::string(kPatchDir) + "/" + name);
        ASSERT_EQ(std::system(("rm -rf '" + host + "'").c_str()), 0) << host;
        ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host << ": " << std::strerror(errno);
    }
    // What a stage run inside the appliance (current directory: the patch) returned.
    int StageResult(const std::function<int()> &stage) {
        int result = -99;
        EXPECT_TRUE(RunStage(stage, &result));
        return result;
    }
    // Every file under `dir` in the appliance whose content holds the secret's hash.
    std::string SecretCopies(const std::string &dir) {
        const appliance::RunResult r =
            app_->Run({"/bin/grep", "-rlF", "s3cr3t.hash.never.copied", dir, "--exclude=shadow"});
        return r.out;
    }
};

// Each item of the patch that the run copies or moves, made a link to something outside
// the patch. The secret's target is refused before anything is touched; the link to a
// file that holds exactly what the patch would (a VERSION outside that passes the
// analysis) is refused all the same: the rule is the patch's own files, not their content.
TEST_F(HostileInput, PatchItemsThatAreLinksAreRefused) {
    struct Case {
        const char *item;
        std::string target;
        int status;             // the run's exit status
        std::string trail_end;  // its last progress record
    };
    const Case cases[] = {
        // The boot image table: refused while the patch is set up (19), nothing copied.
        {"zImage", kSecretPath, 19, "P:-19"},
        {"rd.gz", "/etc", 19, "P:-19"},
        {"vender", kSecretPath, 19, "P:-19"},
        {"grub_cksum.vexa", kSecretPath, 19, "P:-19"},
        {"checksum.vexa", kSecretPath, 19, "P:-19"},
        {"VERSION", "/opt/VERSION", 19, "P:-19"},
        {"updater", "/opt/updater", 19, "P:-19"},
        {"hda1.tgz", "/opt/hda1.tgz", 19, "P:-19"},
        // Staged onto the volume: the staging fails (26) and the boot images are rolled back.
        {"packages", "/etc", 26, "C:-26"},
        {"indexdb.tgz", kSecretPath, 26, "C:-26"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        appliance::Description spec = HostileDescription();
        vexa_patch::PatchSpec patch = PatchSpec();
        patch.packages = std::map<std::string, vexa_patch::FileItem>{{"a.spk", {"package", 0644}}};
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
        // Outside copies of the patch's own files, for the links that lead to them.
        for (const char *name : {"VERSION", "updater", "hda1.tgz"}) {
            ASSERT_EQ(std::system(("mkdir -p '" + app_->HostPath("/opt") + "' && cp -p '" +
                                   app_->HostPath(std::string(kPatchDir) + "/" + name) + "' '" +
                                   app_->HostPath(std::string("/opt/") + name) + "'")
                                      .c_str()),
                      0);
        }
        ASSERT_NO_FATAL_FAILURE(LinkPatchItem(c.item, c.target));
        const std::string before = PartitionListing(appliance::Partition::kBoot);

        const appliance::RunResult r = Run({});
        EXPECT_EQ(r.exit_code, c.status) << r.Describe();
        EXPECT_TRUE(LoggedMatching(".*" + std::string(c.item) + " is a symbolic link: refused"));
        EXPECT_EQ(Progress(), ProgressRecord(c.trail_end[0], std::stoi(c.trail_end.substr(2))));
        // Refused before any image was copied, or rolled back to exactly what it held.
        EXPECT_EQ(PartitionListing(appliance::Partition::kBoot), before);
        // Nothing was staged, and no copy of the secret is anywhere it could be read.
        for (const char *staged : {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages",
                                   "VexaUpgradeIndexdb.tgz", "vexab@ckup"})
            EXPECT_FALSE(Exists(std::string("/volume1/") + staged)) << staged;
        EXPECT_EQ(SecretCopies("/volume1"), "");
        EXPECT_EQ(SecretCopies("/tmp"), "");
        EXPECT_EQ(File(kSecretPath), kSecret);
        app_.reset();
    }
}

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

// Links another user plants in /tmp at the names the program writes, pointing at a file or
// a folder of root's. A complete update runs through every one of them: the target is left
// as it was, the run completes on the patch's files, and the name holds the program's own
// file (or folder) afterwards, so the front end still finds its records.
TEST_F(HostileInput, LinksPlantedInTmpAreNeverFollowed) {
    struct Case {
        const char *name;
        std::string target;
        bool after_rm;  // planted just after the run's "rm -f" of the name (a lost race)
    };
    const Case cases[] = {
        {"/tmp/update.progress", kSecretPath, false},
        {"/tmp/cksum.tmp", kSecretPath, false},
        {"/tmp/checksum.vexa.tmp", kSecretPath, true},
        // The boot partition would be mounted over the volume: the image backup would land
        // on the boot partition itself.
        {"/tmp/bootmnt", "/volume1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = HostileDescription();
        if (c.after_rm) {
            // Another user wins the race between the removal and the next use of the name:
            // an rm that plants the link right after it removed the name.
            spec.files.push_back(appliance::HostFile("/usr/bin/rm", "/usr/bin/rm.real"));
            spec.files.push_back(
                appliance::File("/usr/bin/rm",
                                "#!/bin/sh\n/usr/bin/rm.real \"$@\"\nrc=$?\nfor a in \"$@\"; do\n"
                                "  if [ \"$a\" = '" +
                                    std::string(c.name) +
                                    "' ]; then\n"
                                    "    /usr/bin/ln -s '" +
                                    c.target + "' '" + c.name +
                                    "'\n"
                                    "    /usr/bin/chown -h " +
                                    std::to_string(kOtherUser) + " '" + c.name +
                                    "'\n"
                                    "  fi\ndone\nexit $rc\n",
                                0755));
        }
        ASSERT_NO_FATAL_FAILURE(Start(spec));
        if (!c.after_rm) {
            ASSERT_NO_FATAL_FAILURE(Plant(c.name, c.target));
        }

        const appliance::RunResult r = Run({});
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_EQ(File(kSecretPath), kSecret);
        EXPECT_EQ(Progress().substr(0, 4), "R:0:");
        EXPECT_FALSE(IsLink(c.name));
        // The new images are on the boot partition, and nothing else came onto it.
        EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kBoot, "/zImage"),
                  File(std::string(kPatchDir) + "/zImage"));
        const std::string listing = PartitionListing(appliance::Partition::kBoot);
        EXPECT_EQ(listing.find("vexab@ckup"), std::string::npos) << listing;
        EXPECT_EQ(SecretCopies("/tmp"), "");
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

// A patch directory longer than the 255 characters the program holds. Cut, it would name
// another directory (here one holding a complete patch of its own, which would then be
// installed): the run refuses it as a directory it cannot enter and touches nothing.
TEST_F(HostileInput, OverlongPatchDirectoryIsRefusedNotCut) {
    const std::string dir = "/tmp/" + std::string(120, 'd') + "/" + std::string(200, 'e');
    const std::string cut = dir.substr(0, 255);
    appliance::Description spec = HostileDescription();
    spec.files.push_back(appliance::File(dir.substr(0, dir.rfind('/')) + "/.keep", ""));
    ASSERT_NO_FATAL_FAILURE(Start(spec, PatchSpec(), dir));
    std::string error;
    ASSERT_TRUE(vexa_patch::BuildPatch(PatchSpec(), app_->HostPath(cut), &error)) << error;
    const std::string before = PartitionListing(appliance::Partition::kBoot);

    const appliance::RunResult r = Run({}, dir + "/updater");
    EXPECT_EQ(r.exit_code, 3) << r.Describe();
    EXPECT_TRUE(Logged("fail to chdir, errno = 36, File name too long"));
    EXPECT_EQ(Progress(), ProgressRecord('A', -3));
    EXPECT_EQ(PartitionListing(appliance::Partition::kBoot), before);
    EXPECT_TRUE(Exists(cut + "/hda1.tgz"));
    EXPECT_TRUE(Exists(dir + "/hda1.tgz"));
}

}  // namespace
