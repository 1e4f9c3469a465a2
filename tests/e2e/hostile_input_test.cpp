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
#include <map>
#include <string>
#include <vector>

#include "tests/support/hostile_input.h"

namespace {

using namespace updater_e2e;

class HostileInput : public HostileInputTest {
protected:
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
