// The boot partition stage of an update run on real loop-mounted partitions: the boot
// image table, backup, install, verify and restore, and the update run's failure codes
// and rollback for them.
//
// The appliance starts with the installed release's boot images on its boot partition and
// its boot loader on the factory partition. A rollback is judged by a listing of both
// partitions (every file's name, mode, size and content hash) taken before the run: after
// it, the listing must be the same.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/updater_appliance.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"

namespace {

using namespace updater_e2e;

// Inside the appliance: into the patch folder, the image table loaded, the boot partition
// unlocked. 0, else the exit code of the function that failed there (2 chdir, 3 unlock).
int EnterUnlocked() {
    if (::chdir(kPatchDir) != 0) return 2;
    VEXABootPatchTableLoad();
    if (VEXABootUnlock() != 0) return 3;
    return 0;
}

using appliance::Partition;

// The bundle's list in another order than the table's, with a line that names no table
// file and a trailer: the partition's list must be made of the table files' lines only, in
// table order.
vexa_patch::PatchSpec ShuffledListPatch() {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.checksum.names = std::vector<std::string>{"VERSION",         "updater", "zImage", "hda1.tgz",
                                                    "grub_cksum.vexa", "rd.gz",   "vender"};
    patch.files["bios.ROM"] = vexa_patch::FileItem{vexa_patch::FillerBytes("bios.ROM", 1000)};
    patch.checksum.names->push_back("bios.ROM");
    patch.checksum.trailer = true;
    return patch;
}

// The lines of `list` that the install's "grep -i NAME" picks for each name, in order.
std::string LinesFor(const std::string &list, const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) {
        const std::regex pattern(name, std::regex::icase);
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, pattern)) out += line + "\n";
    }
    return out;
}

const std::vector<std::string> kInstalledNames{"zImage",   "rd.gz",   "vender", "grub_cksum.vexa",
                                               "hda1.tgz", "updater", "VERSION"};

class BootStage : public UpdaterApplianceTest {
protected:
    // Runs the boot partition stage's calls as the update run makes them, in a child in
    // the patch directory, up to and including `last` ("init", "backup", "install",
    // "verify"); then locks. Returns "init 0, backup 0, ..." with each result.
    std::string Stage(const std::string &last, int raw = 0) {
        const appliance::RunResult r = app_->RunFunction([&] {
            if (const int rc = EnterUnlocked(); rc != 0) return rc;
            std::string out;
            const std::pair<const char *, std::function<int()>> steps[] = {
                {"init", [] { return VEXABootInitPatch(); }},
                {"backup", [] { return VEXABootBackupPatch(); }},
                {"install", [raw] { return VEXABootInstallPatch(raw); }},
                // The update run's verify step checks the mounted partition so.
                {"verify", [] { return VEXABootChecksumVerify("/tmp/bootmnt"); }},
            };
            for (const auto &[name, call] : steps) {
                out += std::string(out.empty() ? "" : ", ") + name + " " + std::to_string(call());
                if (name == last) break;
            }
            (void)VEXABootLock();
            std::printf("%s", out.c_str());
            return 0;
        });
        return r.ok() ? r.out : r.Describe();
    }

    std::string Partitions() {
        return PartitionListing(Partition::kBoot) + "--- factory\n" + PartitionListing(Partition::kFactory);
    }
    std::string BootFile(const std::string &name) {
        return app_->ReadPartitionFile(Partition::kBoot, "/" + name).value_or("(missing)");
    }
};

// Every image of the bundle lands on the partition, with a list of the bundle's lines for
// them in table order, which then verifies; the partition's old images are in the backup.
TEST_F(BootStage, InstallsAndVerifiesEveryImage) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), ShuffledListPatch()));
    EXPECT_EQ(Stage("verify"), "init 0, backup 0, install 0, verify 0");

    for (const std::string &name : kInstalledNames)
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
    const std::string bundle_list = File(std::string(kPatchDir) + "/checksum.vexa");
    const std::string list = BootFile("checksum.vexa");
    EXPECT_EQ(list, LinesFor(bundle_list, kInstalledNames));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 7) << list;
    EXPECT_EQ(list.find("bios.ROM"), std::string::npos) << list;
    EXPECT_EQ(list.find("Vexacksum"), std::string::npos) << list;
    EXPECT_EQ(BootFile("bios.ROM"), "(missing)");
    // The working copy stays behind in /tmp.
    EXPECT_EQ(File("/tmp/checksum.vexa.tmp"), list);

    // The backup holds what the partition had: the installed release's images and list.
    for (const vexa_patch::InstalledFile &f : vexa_patch::BootPartitionFiles(Installed{}))
        EXPECT_EQ(File("/volume1/vexab@ckup" + f.path), f.text) << f.path;
    EXPECT_FALSE(Exists("/volume1/vexab@ckup/hda1.tgz"));
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// The install never writes into an image it replaces: each new image is a file of its
// own, renamed over the old one. The old images are held open through the install; each
// must still read as it was (a copy in place would have rewritten it), and its name must
// then lead to another file, the new image. No copy is left beside the images.
TEST_F(BootStage, InstallLeavesEveryOldImageWholeUntilItsRename) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), PatchSpec()));
    const appliance::RunResult r = app_->RunFunction([] {
        if (const int rc = EnterUnlocked(); rc != 0) return rc;
        const int init = VEXABootInitPatch();
        const int backup = VEXABootBackupPatch();
        struct Held {
            const char *name;
            int fd;
            ino_t inode;
            std::string before;
        };
        auto read_all = [](int fd) {
            std::string text;
            char buf[4096];
            ssize_t n;
            for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, n);
            return text;
        };
        std::vector<Held> held;
        for (const char *name : {"zImage", "rd.gz", "vender", "grub_cksum.vexa", "checksum.vexa"}) {
            const int fd = ::open((std::string("/tmp/bootmnt/") + name).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0) return 4;
            held.push_back({name, fd, st.st_ino, read_all(fd)});
        }
        const int install = VEXABootInstallPatch(0);
        const int verify = VEXABootChecksumVerify("/tmp/bootmnt");
        std::string out = "init " + std::to_string(init) + ", backup " + std::to_string(backup) +
                          ", install " + std::to_string(install) + ", verify " + std::to_string(verify) + ";";
        for (const Held &h : held) {
            struct stat now {};
            const bool renamed =
                ::stat((std::string("/tmp/bootmnt/") + h.name).c_str(), &now) == 0 && now.st_ino != h.inode;
            out += std::string(" ") + h.name + (read_all(h.fd) == h.before ? " whole" : " REWRITTEN") +
                   (renamed ? " replaced" : " SAME FILE");
            (void)::close(h.fd);
        }
        out += "; left:";
        if (DIR *dir = ::opendir("/tmp/bootmnt")) {
            while (const dirent *e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name.ends_with(".new") || name.ends_with(".restore")) out += " " + name;
            }
            (void)::closedir(dir);
        }
        (void)VEXABootLock();
        std::printf("%s", out.c_str());
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(
        r.out,
        "init 0, backup 0, install 0, verify 0; zImage whole replaced rd.gz whole replaced vender whole "
        "replaced grub_cksum.vexa whole replaced checksum.vexa whole replaced; left:");
    for (const std::string &name : kInstalledNames)
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
}

// Copies an install or a restore cut short by a power cut left beside the images (a cut
// copy and the whole new image of one that never got renamed) are removed by the next
// install, which then installs as always.
TEST_F(BootStage, CopiesACutLeftBesideTheImagesGo) {
    vexa_patch::PatchSpec patch = PatchSpec();
    appliance::Description desc = ApplianceDescription();
    desc.boot.files.push_back(appliance::File("/zImage.new", "the start of a cut copy"));
    desc.boot.files.push_back(appliance::File("/rd.gz.restore", "the start of a cut restore"));
    desc.boot.files.push_back(appliance::File("/checksum.vexa.new", "zImage 1 2\n"));
    ASSERT_NO_FATAL_FAILURE(Start(desc, patch));
    EXPECT_EQ(Stage("verify"), "init 0, backup 0, install 0, verify 0");
    for (const std::string &name : kInstalledNames)
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
    for (const char *left : {"zImage.new", "rd.gz.restore", "checksum.vexa.new"})
        EXPECT_EQ(BootFile(left), "(missing)") << left;
}

// Boot images of the bundle that are symbolic links: one to a regular file inside the
// patch folder (here in a subfolder, through a second link) installs that file; one to a
// folder inside it, or to a file outside it, is refused before anything is backed up.
TEST_F(BootStage, LinkedImagesInstallOnlyFromInsideThePatch) {
    struct Case {
        const char *name;
        std::string link;  // what the patch's zImage is made
        const char *result;
        const char *logged;  // the refusal, if any
    };
    const Case cases[] = {
        {"a link to a file of the patch", "images/zImage", "init 0, backup 0, install 0, verify 0", nullptr},
        {"a link to a link to a file of the patch", "images/again", "init 0, backup 0, install 0, verify 0",
         nullptr},
        {"a link to a folder of the patch", "images", "init -1", "zImage is not a regular file: refused"},
        {"a link out of the patch", "/opt/zImage", "init -1", "zImage is a symbolic link: refused"},
        {"a link that leaves the patch and comes back", "../upd@te/images/zImage",
         "init 0, backup 0, install 0, verify 0", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), PatchSpec()));
        const std::string image = File(std::string(kPatchDir) + "/zImage");
        const std::string before = Partitions();
        const appliance::RunResult moved = app_->Run(
            {"/bin/sh", "-c",
             "cd /tmp/upd@te && mkdir images /opt && cp zImage /opt/zImage && mv zImage images/zImage && "
             "ln -s zImage images/again && ln -s '" +
                 c.link + "' zImage"});
        ASSERT_TRUE(moved.ok()) << moved.Describe();
        // (The update run goes no further than a failed init.)
        EXPECT_EQ(Stage(c.logged == nullptr ? "verify" : "init"), c.result);
        if (c.logged == nullptr) {
            EXPECT_EQ(BootFile("zImage"), image);
            EXPECT_EQ(Messages(), std::vector<std::string>{});
        } else {
            EXPECT_TRUE(LoggedMatching(c.logged));
            EXPECT_EQ(Partitions(), before);
            EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
        }
        app_.reset();
    }
}

// A raw copy (-r) copies the images but neither greps the bundle's list nor replaces the
// partition's: the bundle needs no list at all.
TEST_F(BootStage, RawCopyLeavesThePartitionsListAsItWas) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.checksum.present = false;
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), patch));
    const std::string old_list = BootFile("checksum.vexa");
    EXPECT_EQ(Stage("install", 1), "init 0, backup 0, install 0");
    for (const std::string &name : kInstalledNames)
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
    EXPECT_EQ(BootFile("checksum.vexa"), old_list);
    EXPECT_FALSE(Exists("/tmp/checksum.vexa.tmp"));
}

// Restore puts back exactly what the backup of this run saved and removes what was new; a
// file the bundle does not carry is never touched.
TEST_F(BootStage, RestoreUndoesTheInstall) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files.erase("vender");  // the partition's vender must stay as it is
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), patch));
    const std::string before = Partitions();
    const appliance::RunResult r = app_->RunFunction([] {
        if (const int rc = EnterUnlocked(); rc != 0) return rc;
        const int init = VEXABootInitPatch();
        const int backup = VEXABootBackupPatch();
        const int install = VEXABootInstallPatch(0);
        const bool installed = ::access("/tmp/bootmnt/hda1.tgz", F_OK) == 0;
        const int restore = VEXABootRestorePatch();
        std::printf("%d %d %d%s %d", init, backup, install, installed ? " (hda1.tgz there)" : "", restore);
        (void)VEXABootLock();
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "0 0 0 (hda1.tgz there) 0");
    EXPECT_EQ(Partitions(), before);
}

// A restore after an install that filled the partition: a new image smaller than the old
// one and a new file that took every free block. Each saved image comes back whole and the
// new file is gone, whatever the table order of the two.
TEST_F(BootStage, RestoreAfterAnInstallThatFilledThePartition) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), PatchSpec()));
    const std::string before = Partitions();
    const appliance::RunResult r = app_->RunFunction([] {
        if (const int rc = EnterUnlocked(); rc != 0) return rc;
        const int init = VEXABootInitPatch();
        const int backup = VEXABootBackupPatch();
        // What an install cut short by a full partition leaves: a new, smaller zImage and a
        // hda1.tgz as large as the room was.
        FILE *image = std::fopen("/tmp/bootmnt/zImage", "w");
        const bool small = image != nullptr && std::fputs("new", image) >= 0 && std::fclose(image) == 0;
        FILE *archive = std::fopen("/tmp/bootmnt/hda1.tgz", "w");
        static const char kBlock[4096] = {};
        size_t written = 0;
        while (archive != nullptr && std::fwrite(kBlock, 1, sizeof kBlock, archive) == sizeof kBlock)
            written += sizeof kBlock;
        if (archive != nullptr) (void)std::fclose(archive);
        const bool full =
            written > 1000000 && std::system("/bin/cp /tmp/upd@te/zImage /tmp/bootmnt/more 2>/dev/null") != 0;
        (void)::unlink("/tmp/bootmnt/more");
        const int restore = VEXABootRestorePatch();
        std::printf("%d %d%s%s %d", init, backup, small ? " small" : "", full ? " full" : "", restore);
        (void)VEXABootLock();
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "0 0 small full 0");
    EXPECT_EQ(Partitions(), before);
    EXPECT_FALSE(MessageMatching(".*Restore \\[.*\\] fail.*"));
}

// An optional image whose backup fails (here vender: a folder of that name is in the
// backup's way) is not installed: the partition keeps its own, the list gets no line for
// it, the rest installs and verifies, and a restore leaves the partition as it was.
TEST_F(BootStage, ImageThatCouldNotBeSavedIsNotInstalled) {
    appliance::Description desc = ApplianceDescription();
    desc.volumes[0].files.push_back(appliance::File("/vexab@ckup/vender/in-the-way", ""));
    ASSERT_NO_FATAL_FAILURE(Start(desc, PatchSpec()));
    const std::string before = Partitions();
    const std::string old_vender = BootFile("vender");
    const appliance::RunResult r = app_->RunFunction([] {
        if (const int rc = EnterUnlocked(); rc != 0) return rc;
        const int init = VEXABootInitPatch();
        const int backup = VEXABootBackupPatch();
        const int install = VEXABootInstallPatch(0);
        const int verify = VEXABootChecksumVerify("/tmp/bootmnt");
        (void)std::system("/bin/cp /tmp/bootmnt/vender /tmp/vender.installed");
        const int restore = VEXABootRestorePatch();
        std::printf("%d %d %d %d %d", init, backup, install, verify, restore);
        (void)VEXABootLock();
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "0 0 0 0 0");
    EXPECT_EQ(File("/tmp/vender.installed"), old_vender);
    EXPECT_TRUE(MessageMatching("boot_backup_patch:\\d+ fail to backup vender: it is not installed\\. .*"));
    EXPECT_EQ(File("/tmp/checksum.vexa.tmp").find("vender"), std::string::npos);
    EXPECT_EQ(Partitions(), before);
    EXPECT_FALSE(MessageMatching(".*Restore \\[.*\\] fail.*"));
}

// What the update run does when a step of the boot partition stage fails: the code, the
// progress records, the lines logged, the partitions afterwards (as they were), and the
// backup folder (left after a failure before the verify step, removed after a rollback).
TEST_F(BootStage, FailuresOfTheStage) {
    struct Case {
        const char *name;
        std::function<void(vexa_patch::PatchSpec &, appliance::Description &)> change;
        int code;
        std::vector<std::string> trail;  // after A:0, A:10, A:100
        std::vector<std::string> logged;
        bool backupFolderLeft;
    };
    const Case cases[] = {
        {"the bundle lacks rd.gz: nothing copied",
         [](vexa_patch::PatchSpec &p, appliance::Description &) { p.files.erase("rd.gz"); },
         19,
         {"P:0", "P:10", "P:-19"},
         {"boot_init_patch:\\d+ Lake of rd.gz for upgrade", "updater:\\d+ fail to initialize patch info"},
         false},
        {"the partition lacks a required image: the backup fails",
         [](vexa_patch::PatchSpec &, appliance::Description &d) {
             std::erase_if(d.boot.files,
                           [](const appliance::FileEntry &f) { return f.path == "/grub_cksum.vexa"; });
         },
         15,
         {"P:0", "P:10", "P:30", "P:-15"},
         {"boot_backup_patch:\\d+ fail to backup images. "
          "cp -f /tmp/bootmnt/grub_cksum.vexa /volume1/vexab@ckup",
          "updater:\\d+ failed to backup images"},
         true},
        {"the list has no line for updater: install stops half-way, images restored",
         [](vexa_patch::PatchSpec &p, appliance::Description &) {
             p.checksum.names = std::vector<std::string>{"zImage",          "rd.gz",    "vender",
                                                         "grub_cksum.vexa", "hda1.tgz", "VERSION"};
         },
         16,
         {"P:0", "P:10", "P:30", "P:40", "P:-16"},
         {"boot_install_patch:\\d+ Fail to get checksum. "
          "\\[/bin/grep -i updater checksum.vexa >> /tmp/checksum.vexa.tmp\\]",
          "updater:\\d+ failed to install images"},
         true},
        {"a system archive larger than the partition's room: nothing installed, nothing cut",
         [](vexa_patch::PatchSpec &p, appliance::Description &) {
             p.hda1->compressedBytes = 15'800'000;  // a 16 MiB partition holds a little less
         },
         16,
         {"P:0", "P:10", "P:30", "P:40", "P:-16"},
         {"boot_install_patch:\\d+ not enough room on /tmp/bootmnt for the boot images: .*",
          "boot_install_patch:\\d+ fail to install patch\\.", "updater:\\d+ failed to install images"},
         true},
        {"an updater that fits in place of the partition's but not beside it: nothing installed",
         [](vexa_patch::PatchSpec &, appliance::Description &d) {
             // The new one is copied while the old one is still there: the partition
             // needs room for both.
             d.boot.files.push_back(appliance::HostFile(vos_test::BuildPath("updater/updater"), "/updater"));
         },
         16,
         {"P:0", "P:10", "P:30", "P:40", "P:-16"},
         {"boot_install_patch:\\d+ not enough room on /tmp/bootmnt for the boot images: .*",
          "boot_install_patch:\\d+ fail to install patch\\.", "updater:\\d+ failed to install images"},
         true},
        {"a folder where the new zImage is copied first: nothing replaced, images restored",
         [](vexa_patch::PatchSpec &, appliance::Description &d) {
             d.boot.files.push_back(appliance::File("/zImage.new/in-the-way", ""));
         },
         16,
         {"P:0", "P:10", "P:30", "P:40", "P:-16"},
         {"boot_install_patch:\\d+ fail to install patch\\.", "updater:\\d+ failed to install images"},
         true},
        {"the partition's checksum list cannot be saved: the backup fails",
         [](vexa_patch::PatchSpec &, appliance::Description &d) {
             // cp cannot put a file where a folder of the same name is.
             d.volumes[0].files.push_back(appliance::File("/vexab@ckup/checksum.vexa/in-the-way", ""));
         },
         15,
         {"P:0", "P:10", "P:30", "P:-15"},
         {"boot_backup_patch:\\d+ fail to backup images. "
          "cp -f /tmp/bootmnt/checksum.vexa /volume1/vexab@ckup",
          "updater:\\d+ failed to backup images"},
         true},
        {"a wrong sum for vender: the verify fails and the run rolls back",
         [](vexa_patch::PatchSpec &p, appliance::Description &) {
             vexa_patch::ChecksumRecord rec;
             std::string error;
             ASSERT_TRUE(vexa_patch::ChecksumRecordOf("vender", p.files.at("vender").data, std::nullopt, &rec,
                                                      &error));
             rec.sum += 1;
             p.checksum.replaceLine["vender"] = rec.Line();
         },
         21,
         {"P:0", "P:10", "P:30", "P:40", "P:60", "P:-21"},
         {"VEXABootVerifyPatch\\(\\d+\\): fail to copy checksum file\\.",
          "updater:\\d+ failed to verify images", "updater:\\d+ Recover the RCpower setting"},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vexa_patch::PatchSpec patch = PatchSpec();
        appliance::Description desc = ApplianceDescription();
        c.change(patch, desc);
        ASSERT_NO_FATAL_FAILURE(Start(desc, patch));
        const std::string before = Partitions();
        int status = -1;
        std::vector<std::string> trail{"A:0", "A:10", "A:100"};
        trail.insert(trail.end(), c.trail.begin(), c.trail.end());
        EXPECT_EQ(ProgressTrail({}, &status), trail);
        EXPECT_EQ(status, c.code);
        for (const std::string &line : c.logged) EXPECT_TRUE(MessageMatching(line)) << line;
        EXPECT_FALSE(MessageMatching(".*Restore \\[.*\\] fail.*"));
        EXPECT_EQ(Partitions(), before);
        EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
        EXPECT_EQ(Exists("/volume1/vexab@ckup"), c.backupFolderLeft);
        app_.reset();
    }
}

// A group update (-g) makes no backup, does not verify and rolls nothing back when a later
// step (the BIOS step) fails; the backup folder (here one an earlier run left) is removed
// all the same.
TEST_F(BootStage, GroupUpdateNeitherBacksUpNorRollsBack) {
    vexa_patch::PatchSpec patch = PatchSpec();
    vexa_patch::ChecksumRecord rec;
    std::string error;
    ASSERT_TRUE(
        vexa_patch::ChecksumRecordOf("vender", patch.files.at("vender").data, std::nullopt, &rec, &error));
    rec.sum += 1;  // would fail a verify
    patch.checksum.replaceLine["vender"] = rec.Line();
    appliance::Description desc = ApplianceDescription(WithFailingBios());
    desc.volumes[0].files.push_back(appliance::File("/vexab@ckup/zImage", "left by an earlier run"));
    ASSERT_NO_FATAL_FAILURE(Start(desc, patch));
    int status = -1;
    std::vector<std::string> trail{"A:0", "A:10"};
    trail.insert(trail.end(), kBiosFailureTrail.begin(), kBiosFailureTrail.end());
    EXPECT_EQ(ProgressTrail({"-g"}, &status), trail);
    EXPECT_EQ(status, kBiosFailureCode);
    EXPECT_TRUE(Logged(kBiosFailure));
    for (const std::string &name : kInstalledNames)
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
    EXPECT_FALSE(Logged("Recover the RCpower setting"));
    EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
}

// A -r run copies the images without the bundle's list (there is none) and does not
// verify; a failure after the boot stage (the BIOS step's) then rolls every image back.
TEST_F(BootStage, RawRunSkipsListAndVerifyAndIsRolledBack) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.checksum.present = false;
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(WithFailingBios()), patch));
    const std::string before = Partitions();
    int status = -1;
    std::vector<std::string> trail{"A:0", "A:10"};
    trail.insert(trail.end(), kBiosFailureTrail.begin(), kBiosFailureTrail.end());
    EXPECT_EQ(ProgressTrail({"-r", "/volume1"}, &status), trail);
    EXPECT_EQ(status, kBiosFailureCode);
    EXPECT_FALSE(MessageMatching(".*Fail to get checksum.*"));
    EXPECT_FALSE(Exists("/tmp/checksum.vexa.tmp"));
    EXPECT_TRUE(Logged("Recover the RCpower setting"));
    EXPECT_EQ(Partitions(), before);
    EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
}

}  // namespace
