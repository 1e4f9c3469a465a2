// The analysis step of an update run on a virtual appliance: which patches are refused,
// with which result code, log line and message for the user.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/progress_trail.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

class UpdaterAnalysis : public UpdaterApplianceTest {
protected:
    // A run refused by the analysis: the code as exit status, in the progress record of
    // stage A and in the update log's failure line.
    void ExpectRefused(const appliance::RunResult &r, int code) {
        EXPECT_EQ(r.exit_code, code) << r.Describe();
        EXPECT_EQ(Progress(), ProgressRecord('A', -code));
        EXPECT_TRUE(LoggedMatching("fail to analyze, error = " + std::to_string(code) + ", .*"));
        EXPECT_NE(
            UpdateLog().find("\tFailed to accomplish the update! (errno = " + std::to_string(code) + ")\n"),
            std::string::npos)
            << UpdateLog();
    }
    // A run whose analysis passed: it went on to the later stages (how far they take it
    // is theirs to say: its last progress record is of one of them).
    void ExpectAnalysisPassed(const appliance::RunResult &r) {
        EXPECT_NE(r.exit_code, -1) << r.Describe();
        const std::string progress = Progress();
        EXPECT_TRUE(progress.rfind("P:", 0) == 0 || progress.rfind("C:", 0) == 0 ||
                    progress.rfind("R:", 0) == 0)
            << progress;
        EXPECT_FALSE(LoggedMatching("fail to analyze.*"));
        EXPECT_NE(UpdateLog().find("\tUpgrade from version "), std::string::npos) << UpdateLog();
    }
};

TEST_F(UpdaterAnalysis, ValidPatchPassesAndTheUpdateCompletes) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    const appliance::RunResult r = Run({});
    ExpectAnalysisPassed(r);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    const std::string log = UpdateLog();
    const size_t start = log.find("\tStart of the update...\n");
    const size_t upgrade = log.find("\tUpgrade from version 4.1.1.2900 to version 4.2.");
    const size_t done = log.find("\t" + std::string(kUpdateDone) + "\n");
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(upgrade, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(start, upgrade);
    EXPECT_LT(upgrade, done);
    EXPECT_EQ(log.find("Failed to accomplish the update!"), std::string::npos) << log;
    EXPECT_TRUE(Logged("orgBuildNumber = 2900, newBuildNumber=3000"));
    // The final record is written over the longer "C:100" one in place: what is left of
    // that one is blanks.
    const std::string progress = Progress();
    EXPECT_EQ(progress.substr(0, 4), "R:0:") << progress;
    EXPECT_EQ(progress.find_first_not_of(' ', 4), std::string::npos) << progress;
    EXPECT_TRUE(Logged(kUpdateDone));
}

// The progress records a run writes, in order, as the front end would have seen them.
TEST_F(UpdaterAnalysis, ProgressRecordsInOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> trail;
        int status;
    };
    auto then_boot_stage = [](std::vector<std::string> trail, bool staged) {
        trail.insert(trail.end(), kBootStageTrail.begin(), kBootStageTrail.end());
        const std::vector<std::string> &end = staged ? kStagedEndTrail : kUnstagedEndTrail;
        trail.insert(trail.end(), end.begin(), end.end());
        return trail;
    };
    const Case cases[] = {
        {{}, then_boot_stage({"A:0", "A:10", "A:100"}, true), 0},
        // A group update and a -r run skip the analysis (and the staging).
        {{"-g"}, then_boot_stage({"A:0", "A:10"}, false), 0},
        {{"-r", "/volume1"}, then_boot_stage({"A:0", "A:10"}, false), 0},
        {{"-h"}, {"A:0"}, 0},
    };
    // The runs follow one another on one appliance: each later install copies the
    // updater beside the one the run before put there.
    appliance::Description desc = ApplianceDescription();
    desc.boot.size_bytes = 32 * appliance::kMiB;
    ASSERT_NO_FATAL_FAILURE(Start(desc));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(update)" : c.args[0]);
        int status = -1;
        EXPECT_EQ(vos_test::FoldDecompressionRecords(ProgressTrail(c.args, &status)), c.trail);
        EXPECT_EQ(status, c.status);
    }
}

struct Refusal {
    const char *name;
    std::function<void(Installed &, vexa_patch::PatchSpec &)> change;
    int code;
    const char *line;      // logged line, or null
    const char *extramsg;  // extra message for the user, or null
};

TEST_F(UpdaterAnalysis, RefusalsGiveTheirCodeAndReason) {
    const Refusal cases[] = {
        {"same build", [](Installed &s, vexa_patch::PatchSpec &) { s.build = "3000"; }, 10,
         "orgBuildNumber = 3000, newBuildNumber=3000", nullptr},
        {"older build", [](Installed &s, vexa_patch::PatchSpec &) { s.build = "3001"; }, 10,
         "orgBuildNumber = 3001, newBuildNumber=3000", nullptr},
        {"other model", [](Installed &s, vexa_patch::PatchSpec &) { s.unique = "vexa_x86_other"; }, 12,
         "Org Unique = [vexa_x86_other], New Unique=[vexa_x86_vs200]", nullptr},
        {"installed major 1", [](Installed &s, vexa_patch::PatchSpec &) { s.major = "1"; }, 13,
         "orgMajorVersion=1, patch version: 4", nullptr},
        {"patch major 1", [](Installed &, vexa_patch::PatchSpec &p) { p.version->Set("majorversion", "1"); },
         13, "orgMajorVersion=4, patch version: 1", nullptr},
        {"installed 2.0",
         [](Installed &s, vexa_patch::PatchSpec &) {
             s.major = "2";
             s.minor = "0";
         },
         20, "orgVOSVersion=200", "Please upgrade to VOS 2.2 first."},
        {"installed 2.1",
         [](Installed &s, vexa_patch::PatchSpec &) {
             s.major = "2";
             s.minor = "1";
         },
         20, "orgVOSVersion=201", "Please upgrade to VOS 4.0 first."},
        {"installed 3.99",
         [](Installed &s, vexa_patch::PatchSpec &) {
             s.major = "3";
             s.minor = "99";
         },
         20, "orgVOSVersion=399", "Please upgrade to VOS 4.0 first."},
        {"patch VERSION missing", [](Installed &, vexa_patch::PatchSpec &p) { p.version.reset(); }, 7,
         "the file [/tmp/upd@te/VERSION]", nullptr},
        {"patch VERSION empty", [](Installed &, vexa_patch::PatchSpec &p) { p.version->rawText = ""; }, 7,
         "the file [/tmp/upd@te/VERSION]", nullptr},
        {"patch VERSION not owner-readable",
         [](Installed &, vexa_patch::PatchSpec &p) { p.version->mode = 0244; }, 7,
         "the file [/tmp/upd@te/VERSION]", nullptr},
        {"patch build of nine characters",
         [](Installed &, vexa_patch::PatchSpec &p) { p.version->Set("buildnumber", "123456789"); }, 7,
         "Fail to read new build number", nullptr},
        {"patch without size",
         [](Installed &, vexa_patch::PatchSpec &p) { p.version->Remove("extractsize"); }, 7,
         "Fail to get patch size", nullptr},
        {"patch without unique", [](Installed &, vexa_patch::PatchSpec &p) { p.version->Remove("unique"); },
         9, nullptr, nullptr},
        {"installed without unique", [](Installed &s, vexa_patch::PatchSpec &) { s.has_unique = false; }, 8,
         "fail to read company in ///etc.defaults/vexainfo.conf", nullptr},
        {"installed build of nine characters",
         [](Installed &s, vexa_patch::PatchSpec &) { s.build = "100000000"; }, 6,
         "fail to read buildnumber in ///etc.defaults/VERSION", nullptr},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        vexa_patch::PatchSpec patch = PatchSpec();
        c.change(installed, patch);
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));
        const appliance::RunResult r = Run({});
        ExpectRefused(r, c.code);
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
        EXPECT_EQ(ExtraMessage(), c.extramsg ? ExtraMessageFile(c.extramsg) : "(missing)");
    }
}

TEST_F(UpdaterAnalysis, ModelComparisonIgnoresLetterCase) {
    Installed installed;
    installed.unique = "VEXA_x86_VS200";
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed)));
    ExpectAnalysisPassed(Run({}));
}

// A model identifier has room for 32 characters: a longer one cannot be read at all, so a
// difference after the 32nd character never reaches the comparison.
TEST_F(UpdaterAnalysis, ModelIdentifierLongerThan32IsUnreadable) {
    const std::string base(32, 'm');
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.version->Set("unique", base + "a");
    Installed installed;
    installed.unique = base;
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));
    ExpectRefused(Run({}), 9);
}

TEST_F(UpdaterAnalysis, NetworkInstallSkipsTheVersionGate) {
    Installed installed;
    installed.major = "3";
    installed.minor = "2";
    appliance::Description spec = ApplianceDescription(installed);
    spec.initrd = false;
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    ExpectAnalysisPassed(Run({}));
    EXPECT_EQ(ExtraMessage(), "(missing)");
}

// On a network install the patch is also compared with the system on the disks, mounted
// at /tmpRoot for the check and unmounted afterwards.
TEST_F(UpdaterAnalysis, NetworkInstallComparesWithTheSystemOnDisk) {
    struct Case {
        const char *name;
        std::optional<std::string> on_disk_build;  // nullopt: nothing installed on disk
        int code;                                  // 0: analysis passes
    };
    const Case cases[] = {
        {"nothing on disk", std::nullopt, 0},
        {"older on disk", "2999", 0},
        {"same build on disk", "3000", 0},
        {"newer on disk", "3001", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = ApplianceDescription();
        spec.initrd = false;
        if (c.on_disk_build) {
            Installed on_disk;
            on_disk.build = *c.on_disk_build;
            InstallOnDisk(&spec, on_disk);
        }
        ASSERT_NO_FATAL_FAILURE(Start(spec));
        const appliance::RunResult r = Run({});
        if (c.code == 0) {
            ExpectAnalysisPassed(r);
        } else {
            ExpectRefused(r, c.code);
            EXPECT_TRUE(Logged("orgBuildNumber = 3001, newBuildNumber=3000"));
        }
        EXPECT_TRUE(NotMounted("/tmpRoot"));
        EXPECT_TRUE(Exists("/tmpRoot"));
    }
}

TEST_F(UpdaterAnalysis, NetworkInstallThatCannotMountTheSystemGives5) {
    appliance::Description spec = ApplianceDescription();
    spec.initrd = false;
    spec.files.push_back(appliance::File("/tmpRoot", "a file where the mount point should be"));
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    ExpectRefused(Run({}), 5);
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
}

// With RAID the system partition is /dev/md0 (128 MiB here: 131072 KiB); the patch needs
// its extract size plus 10240 KiB, and exactly the capacity is enough.
TEST_F(UpdaterAnalysis, SystemPartitionRoomWithRaid) {
    struct Case {
        long long extract_kib;
        bool room;
    };
    for (const Case c : {Case{131072 - 10240, true}, Case{131072 - 10240 + 1, false}}) {
        SCOPED_TRACE(c.extract_kib);
        vexa_patch::PatchSpec patch = PatchSpec();
        patch.version->Set("extractsize", std::to_string(c.extract_kib));
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), patch));
        const appliance::RunResult r = Run({});
        if (c.room) {
            ExpectAnalysisPassed(r);
        } else {
            ExpectRefused(r, 16);
            EXPECT_TRUE(Logged("System Partition is not sufficient. (131072 < 131073)"));
            EXPECT_EQ(
                ExtraMessage(),
                ExtraMessageFile("System volume is insufficient to extract upgrade patch, please backup all "
                                 "files and restore to factory default."));
        }
    }
}

// Without RAID the capacity comes from /dev/hda's partition table: a partition 1 of 273042
// or 530082 sectors can grow to 361431 KiB when partition 3 starts after sector 1333331;
// otherwise it is half its sector count.
TEST_F(UpdaterAnalysis, SystemPartitionRoomWithoutRaid) {
    struct Case {
        uint32_t size1;
        uint32_t part3_start;
        long long capacity_kib;
    };
    const Case cases[] = {
        {530082, 1333332, 361431},
        {273042, 1333332, 361431},
        {530082, 1333331, 265041},
        {530081, 1333332, 265040},
    };
    for (const Case &c : cases) {
        for (const bool room : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.size1 << " sectors, partition 3 at " << c.part3_start
                                            << (room ? ", fits" : ", one KiB too much"));
            appliance::Description spec = ApplianceDescription({}, /*raid=*/false);
            spec.hda = {{2048, c.size1, 0x83}, {2048 + c.size1, 4096, 0x82}, {c.part3_start, 8192, 0xfd}};
            vexa_patch::PatchSpec patch = PatchSpec();
            const long long extract = c.capacity_kib - 10240 + (room ? 0 : 1);
            patch.version->Set("extractsize", std::to_string(extract));
            ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
            const appliance::RunResult r = Run({});
            if (room) {
                ExpectAnalysisPassed(r);
            } else {
                ExpectRefused(r, 16);
                EXPECT_TRUE(Logged("System Partition is not sufficient. (" + std::to_string(c.capacity_kib) +
                                   " < " + std::to_string(c.capacity_kib + 1) + ")"));
            }
            if (c.part3_start <= 1333331) {
                EXPECT_TRUE(Logged("System Partition is not resizeable. (1333331)"));
            }
        }
    }
}

// The packages need more than twice their size free on one internal read-write volume.
TEST_F(UpdaterAnalysis, VolumeRoomForThePackages) {
    struct Case {
        const char *name;
        std::vector<appliance::VolumeDesc> volumes;
        long long package_kib;
        const char *megabytes;  // null: enough room
    };
    using appliance::kMiB;
    using appliance::VolumeDesc;
    const Case cases[] = {
        {"100 MiB of packages on 64 MiB",
         {VolumeDesc{"/volume1", 64 * kMiB, false, "/dev/vg1000/lv", {}}},
         102400,
         "201.00"},
        {"need exactly the free space",
         {VolumeDesc{"/volume1", 64 * kMiB, false, "/dev/vg1000/lv", {}}},
         32768,
         "65.00"},
        {"need just below the free space",
         {VolumeDesc{"/volume1", 64 * kMiB, false, "/dev/vg1000/lv", {}}},
         32767,
         nullptr},
        {"second volume has room",
         {VolumeDesc{"/volume1", 16 * kMiB, false, "/dev/vg1000/lv", {}},
          VolumeDesc{"/volume2", 64 * kMiB, false, "/dev/vg1001/lv", {}}},
         32000,
         nullptr},
        {"only a read-only internal volume has room",
         {VolumeDesc{"/volume1", 16 * kMiB, false, "/dev/vg1000/lv", {}},
          VolumeDesc{"/volume2", 64 * kMiB, true, "/dev/vg1001/lv", {}}},
         32000,
         "63.00"},
        {"no internal read-write volume at all",
         {VolumeDesc{"/volume2", 16 * kMiB, true, "/dev/vg1001/lv", {}},
          VolumeDesc{"/volumeUSB1", 16 * kMiB, false, "/dev/sdq1", {}},
          VolumeDesc{"/volumeSATA1", 16 * kMiB, false, "/dev/sdr1", {}},
          VolumeDesc{"/volume1.snap_2", 16 * kMiB, false, "/dev/vg1000/snap", {}}},
         102400,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = ApplianceDescription();
        spec.volumes = c.volumes;
        // The run stages on /volume1, which must be a folder: without a volume there it is
        // a plain folder of the root file system, which the analysis counts as no volume.
        bool has_volume1 = false;
        for (const VolumeDesc &v : c.volumes) has_volume1 = has_volume1 || v.path == "/volume1";
        if (!has_volume1) spec.files.push_back(appliance::File("/volume1/.keep", ""));
        vexa_patch::PatchSpec patch = PatchSpec();
        patch.version->Set("packageextractsize", std::to_string(c.package_kib));
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
        const appliance::RunResult r = Run({});
        if (!c.megabytes) {
            ExpectAnalysisPassed(r);
            continue;
        }
        ExpectRefused(r, 16);
        EXPECT_EQ(ExtraMessage(),
                  ExtraMessageFile(std::string("Insufficient capacity for update. Please make sure "
                                               "the volume has at least ") +
                                   c.megabytes + " MB available."));
        EXPECT_TRUE(
            LoggedMatching("\\[CheckPackageSize\\] Find \\[[0-9]+\\] internal volume, external volume "
                           "count= \\[[0-9]+\\]"));
        EXPECT_TRUE(Logged("CheckPackageSize, err=-1"));
    }
}

}  // namespace
