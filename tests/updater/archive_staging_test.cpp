// Staging of the system archive, packages and index database on a data volume, called
// directly inside a virtual appliance: the choice between decompressing and moving by the
// volume's free space (a tmpfs of exact size), -x, the decompression progress, a
// decompression that fails or is killed, the group-install tools and the clean-up.
//
// Every progress record the stage writes is caught in order through the report writer's
// test tap (a pipe the test reads). Where the timing of the records matters, the appliance's
// /usr/bin/xz is replaced by a small script that writes its output at a known pace.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "updater/archive_staging.h"
#include "updater/update_report.h"

namespace {

using namespace updater_e2e;
using Texts = std::vector<std::string>;

constexpr uint64_t kVolumeBytes = 64 * appliance::kMiB;  // 65536 KiB free on the empty volume
constexpr uint64_t kArchiveBytes = 64 * 1024;            // decompressed hda1.tgz of the default patch

std::string Join(const Texts &items) {
    std::string out;
    for (const std::string &i : items) out += "\n  " + i;
    return out;
}

PatchVersionRecord Sizes(int64_t extract, int64_t package, int64_t indexdb) {
    PatchVersionRecord rec{};
    rec.majorVersion = 4;
    rec.minorVersion = 2;
    rec.buildPhase = 1;
    rec.buildNumber = 3000;
    rec.extractSize = extract;
    rec.packageExtractSize = package;
    rec.indexdbExtractSize = indexdb;
    return rec;
}

// What a staging left: the names on /volume1 and the patch's items still in place.
struct Left {
    bool tar = false;
    bool compressed = false;
    bool packages = false;  // VexaUpgradePackages on the volume
    bool indexdb = false;   // VexaUpgradeIndexdb.tgz on the volume
    bool patch_archive = true;
    bool patch_packages = true;
    bool patch_indexdb = true;
    bool operator==(const Left &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Left &l) {
    return os << "volume{tar=" << l.tar << " tar.gz=" << l.compressed << " packages=" << l.packages
              << " indexdb=" << l.indexdb << "} patch{hda1.tgz=" << l.patch_archive
              << " packages=" << l.patch_packages << " indexdb.tgz=" << l.patch_indexdb << "}";
}

constexpr Left kDecompressed{true, false, true, true, true, false, false};
constexpr Left kMoved{false, true, true, true, false, false, false};
constexpr Left kFailed{false, false, false, false, true, true, true};

class ArchiveStaging : public UpdaterApplianceTest {
protected:
    // An appliance whose /volume1 is a tmpfs of `volume_bytes`, with `patch` unpacked at
    // `patch_dir` and `extra` files (on the volume, or fake tools) in place.
    void Prepare(const vexa_patch::PatchSpec &patch, std::vector<appliance::FileEntry> extra = {},
                 uint64_t volume_bytes = kVolumeBytes, const std::string &patch_dir = kPatchDir) {
        appliance::Description spec = ApplianceDescription();
        spec.volumes[0].size_bytes = volume_bytes;
        for (appliance::FileEntry &f : extra) {
            if (f.path.rfind("/volume1/", 0) == 0) {
                f.path = f.path.substr(8);
                spec.volumes[0].files.push_back(f);
            } else {
                spec.files.push_back(f);
            }
        }
        patch_dir_ = patch_dir;
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch, patch_dir));
        ASSERT_NO_FATAL_FAILURE(OpenProgressPipe());
        ASSERT_TRUE(app_->ReadFile(patch_dir_ + "/hda1.tgz", &archive_) || !patch.hda1);
    }

    // Calls StageSystemArchive(patch directory, volume, rec, decompress) inside the
    // appliance. Returns its result; the progress records go to *trail.
    int Stage(const PatchVersionRecord &rec, int decompress, Texts *trail, const char *volume = "/volume1",
              bool with_patch_dir = true, bool with_rec = true) {
        const std::string dir = patch_dir_;
        const int tap = ProgressTapFd();
        appliance::RunOptions options;
        options.timeout_sec = 60;
        const auto began = std::chrono::steady_clock::now();
        const appliance::RunResult r = app_->RunFunction(
            [&] {
                ::openlog("updater", LOG_PID, LOG_USER);
                UpdateProgressTapForTest(tap);
                const int rc = StageSystemArchive(with_patch_dir ? dir.c_str() : nullptr, volume,
                                                  with_rec ? &rec : nullptr, decompress);
                return rc == 0 ? 0 : rc == -1 ? 1 : 2;
            },
            options);
        took_ = std::chrono::steady_clock::now() - began;
        app_->PumpCaptures(50);
        *trail = ProgressPipeRecords();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << r.Describe();
        return r.exit_code == 0 ? 0 : r.exit_code == 1 ? -1 : 99;
    }

    Left WhatIsLeft() const {
        return Left{Exists("/volume1/VexaUpgrade.tar"),     Exists("/volume1/VexaUpgrade.tar.gz"),
                    Exists("/volume1/VexaUpgradePackages"), Exists("/volume1/VexaUpgradeIndexdb.tgz"),
                    Exists(patch_dir_ + "/hda1.tgz"),       Exists(patch_dir_ + "/packages"),
                    Exists(patch_dir_ + "/indexdb.tgz")};
    }

    // The decompressed archive holds the patch's tar content: its first member header names
    // the first member, and it has the archive's exact decompressed size.
    void ExpectDecompressed(uint64_t bytes = kArchiveBytes) {
        const std::string tar = File("/volume1/VexaUpgrade.tar");
        EXPECT_EQ(tar.size(), bytes);
        EXPECT_EQ(tar.substr(0, 9), std::string("sbin/lvm\0", 9)) << "not the archive's tar content";
        EXPECT_EQ(tar.substr(257, 5), "ustar");
    }

    // How many logged lines contain `text`.
    size_t Count(const std::string &text) {
        size_t n = 0;
        for (const std::string &l : Lines()) n += l.find(text) != std::string::npos;
        return n;
    }

    std::string patch_dir_;
    std::string archive_;  // hda1.tgz as built
    std::chrono::steady_clock::duration took_{};
};

// ---------------------------------------------------------------------------------------
// Decompress or move: the volume's free space against the patch's three sizes plus
// 10240 KiB, and -x.

struct SpaceCase {
    const char *name;
    PatchVersionRecord rec;
    int decompress;
    Left left;
    const char *line;  // an error line the choice logs (after "module:line "), or ""
};

std::ostream &operator<<(std::ostream &os, const SpaceCase &c) { return os << c.name; }

class ArchiveStagingSpace : public ArchiveStaging, public ::testing::WithParamInterface<SpaceCase> {};

// 65536 KiB free = 55296 KiB of sizes + 10240 KiB reserve.
const SpaceCase kSpaceCases[] = {
    {"ExactRoomDecompresses", Sizes(50000, 5000, 296), 0, kDecompressed,
     "Decompress hda1.tgz to VexaUpgrade.tar"},
    {"OneKiBShortMoves", Sizes(50000, 5000, 297), 0, kMoved, "Require 65537 KB > free space 65536 KB"},
    {"DecompressFlagIgnoresSpace", Sizes(1000000000, 5000, 297), 1, kDecompressed,
     "Decompress hda1.tgz to VexaUpgrade.tar"},
    {"NoSizesMoves", Sizes(0, 0, 0), 0, kMoved, "Bad parameters 0"},
    {"NegativeTotalMoves", Sizes(-9000, 5000, 0), 0, kMoved, "Bad parameters -4000"},
    {"OverflowingSizesMove", Sizes(INT64_MAX, INT64_MAX, 1), 0, kMoved,
     "Require 9223372036854786047 KB > free space 65536 KB"},
};

TEST_P(ArchiveStagingSpace, ChoosesByFreeSpace) {
    const SpaceCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec()));
    Texts trail;
    ASSERT_EQ(Stage(c.rec, c.decompress, &trail), 0) << Join(Lines());
    EXPECT_EQ(WhatIsLeft(), c.left);
    EXPECT_TRUE(Logged(c.line));
    if (c.left.tar) {
        ExpectDecompressed();
        EXPECT_FALSE(Logged("Move hda1.tgz to VexaUpgrade.tar.gz"));
        ASSERT_GE(trail.size(), 2u) << Join(trail);  // at least one record while xz runs
    } else {
        EXPECT_TRUE(Logged("Move hda1.tgz to VexaUpgrade.tar.gz"));
        EXPECT_EQ(File("/volume1/VexaUpgrade.tar.gz"), archive_) << "the archive is moved unchanged";
        EXPECT_EQ(Join(trail), Join({"C:70"}));
    }
    EXPECT_EQ(trail.back(), "C:70");
    EXPECT_EQ(File("/volume1/VexaUpgradePackages/base.spk"), vexa_patch::FillerBytes("base.spk", 3000));
    EXPECT_EQ(File("/volume1/VexaUpgradeIndexdb.tgz"), vexa_patch::FillerBytes("indexdb.tgz", 4096));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveStagingSpace, ::testing::ValuesIn(kSpaceCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Paths reach the shell quoted: a patch folder with a blank and a quote in its name works.
TEST_F(ArchiveStaging, PatchFolderNameIsQuoted) {
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec(), {}, kVolumeBytes, "/tmp/it's an upd@te"));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(64, 3, 4), 1, &trail), 0) << Join(Lines());
    EXPECT_EQ(WhatIsLeft(), kDecompressed);
    ExpectDecompressed();
}

TEST_F(ArchiveStaging, PatchWithoutArchiveStillMovesPackages) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.hda1.reset();
    ASSERT_NO_FATAL_FAILURE(Prepare(patch));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(64, 3, 4), 0, &trail), 0) << Join(Lines());
    EXPECT_EQ(Join(trail), Join({"C:70"}));
    EXPECT_EQ(WhatIsLeft(), (Left{false, false, true, true, false, false, false}));
}

// A package or index database move that fails is logged, and the stage still succeeds.
TEST_F(ArchiveStaging, FailedPackageMovesAreOnlyLogged) {
    // A patch without a system archive and a read-only volume: neither move can succeed.
    // (A file in the way of the packages no longer makes the move fail: staging takes away
    // what an earlier run left under its names first.)
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.hda1.reset();
    appliance::Description spec = ApplianceDescription();
    spec.volumes[0].read_only = true;
    patch_dir_ = kPatchDir;
    ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    ASSERT_NO_FATAL_FAILURE(OpenProgressPipe());
    Texts trail;
    ASSERT_EQ(Stage(Sizes(64, 3, 4), 0, &trail), 0) << Join(Lines());
    EXPECT_TRUE(Logged("mv packages to /volume1/VexaUpgradePackages fail."));
    EXPECT_TRUE(Logged("mv indexdb.tgz to /volume1/VexaUpgradeIndexdb.tgz fail."));
    EXPECT_EQ(WhatIsLeft(), (Left{false, false, false, false, false, true, true}));
    EXPECT_EQ(Join(trail), Join({"C:70"}));
}

// Staging starts from a clean slate: what an earlier run left under the names it stages
// (a partial "VexaUpgrade.tar" of a run killed while decompressing, the archive and
// packages of an update not yet booted) is removed first, each removal logged. Without
// that, a moved archive sat beside a truncated decompressed one, and the new packages
// went into the old packages folder.
struct LeftoverCase {
    const char *name;
    std::vector<appliance::FileEntry> leftovers;
    int decompress;  // 1: -x; 0 with no sizes: the archive is moved
    Left left;
    Texts removed;  // names logged as removed
};

std::ostream &operator<<(std::ostream &os, const LeftoverCase &c) { return os << c.name; }

class ArchiveStagingLeftovers : public ArchiveStaging, public ::testing::WithParamInterface<LeftoverCase> {};

const LeftoverCase kLeftoverCases[] = {
    {"PartialTarThenDecompress",
     {appliance::File("/volume1/VexaUpgrade.tar", std::string(1000, 't'))},
     1,
     kDecompressed,
     {"VexaUpgrade.tar"}},
    {"PartialTarThenMove",
     {appliance::File("/volume1/VexaUpgrade.tar", std::string(1000, 't'))},
     0,
     kMoved,
     {"VexaUpgrade.tar"}},
    {"MovedArchiveThenDecompress",
     {appliance::File("/volume1/VexaUpgrade.tar.gz", "an older release")},
     1,
     kDecompressed,
     {"VexaUpgrade.tar.gz"}},
    {"EverythingOfAnUnbootedUpdate",
     {appliance::File("/volume1/VexaUpgrade.tar.gz", "an older release"),
      appliance::File("/volume1/VexaUpgradePackages/old.spk", "an older package"),
      appliance::File("/volume1/VexaUpgradePackages/packages/older.spk", "moved in by an older run")},
     0,
     kMoved,
     {"VexaUpgrade.tar.gz", "VexaUpgradePackages"}},
};

TEST_P(ArchiveStagingLeftovers, AreRemovedBeforeStaging) {
    const LeftoverCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec(), c.leftovers));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(c.decompress ? 64 : 0, 0, 0), c.decompress, &trail), 0) << Join(Lines());
    EXPECT_EQ(WhatIsLeft(), c.left);
    if (c.left.tar) ExpectDecompressed();
    if (c.left.compressed) {
        EXPECT_EQ(File("/volume1/VexaUpgrade.tar.gz"), archive_);
    }
    // The packages folder holds the patch's packages and nothing else.
    const appliance::RunResult ls = app_->Run({"/bin/ls", "-A", "/volume1/VexaUpgradePackages"});
    EXPECT_EQ(ls.out, "base.spk\n") << ls.Describe();
    for (const std::string &name : c.removed)
        EXPECT_TRUE(Logged("remove /volume1/" + name + " left by an earlier update"));
    EXPECT_EQ(Count("left by an earlier update"), c.removed.size()) << Join(Lines());
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveStagingLeftovers, ::testing::ValuesIn(kLeftoverCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Progress while decompressing, with an xz that writes half of the output, waits 1.5 s,
// writes the rest and waits 1.5 s more: the once-a-second records see 0 or 50 %, then
// 50 %, then 100 %.

std::string PacedXz(uint64_t bytes) {
    const std::string half = std::to_string(bytes / 2);
    return "#!/bin/sh\n"
           "head -c " +
           half + " /dev/zero\nsleep 1.5\nhead -c " + half + " /dev/zero\nsleep 1.5\n";
}

TEST_F(ArchiveStaging, ProgressFollowsTheOutputUpToSeventy) {
    ASSERT_NO_FATAL_FAILURE(
        Prepare(PatchSpec(), {appliance::File("/usr/bin/xz", PacedXz(kArchiveBytes), 0755)}));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(kArchiveBytes / 1024, 3, 4), 0, &trail), 0) << Join(Lines());
    // Zero or more C:0 or C:35 at the start, C:35, then C:70 while xz still runs, and the
    // final C:70 once the archive is in place.
    ASSERT_GE(trail.size(), 4u) << Join(trail);
    EXPECT_EQ(trail.back(), "C:70");
    size_t at = 0;
    while (at < trail.size() && trail[at] == "C:0") ++at;
    ASSERT_LT(at, trail.size()) << Join(trail);
    EXPECT_EQ(trail[at], "C:35") << Join(trail);
    while (at < trail.size() && trail[at] == "C:35") ++at;
    EXPECT_GE(trail.size() - at, 2u) << "C:70 once the output reached the size, then the final C:70:"
                                     << Join(trail);
    for (size_t i = at; i < trail.size(); ++i) EXPECT_EQ(trail[i], "C:70") << Join(trail);
}

TEST_F(ArchiveStaging, UnknownSizeKeepsProgressAtZero) {
    ASSERT_NO_FATAL_FAILURE(
        Prepare(PatchSpec(), {appliance::File("/usr/bin/xz", PacedXz(kArchiveBytes), 0755)}));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(0, 3, 4), 1, &trail), 0) << Join(Lines());
    ASSERT_GE(trail.size(), 4u) << Join(trail);  // three seconds of records, then C:70
    for (size_t i = 0; i + 1 < trail.size(); ++i) EXPECT_EQ(trail[i], "C:0") << Join(trail);
    EXPECT_EQ(trail.back(), "C:70");
}

// The end of a quick decompression is noticed at once, not at the next whole second.
TEST_F(ArchiveStaging, QuickDecompressionDoesNotWaitOutTheSecond) {
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec()));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(64, 3, 4), 1, &trail), 0) << Join(Lines());
    ExpectDecompressed();
    ASSERT_GE(trail.size(), 2u) << "the stage wrote no record while xz ran:" << Join(trail);
    EXPECT_LT(took_, std::chrono::milliseconds(500));
}

// ---------------------------------------------------------------------------------------
// Failures: everything the stage put on the volume is removed again (also leftovers of an
// earlier attempt under the same names), and the index database is never staged.

const std::vector<appliance::FileEntry> kLeftovers = {
    appliance::File("/volume1/VexaUpgrade.tar.gz", "from an earlier attempt"),
    appliance::File("/volume1/VexaUpgradePackages/old.spk", "from an earlier attempt")};

TEST_F(ArchiveStaging, CorruptArchiveLeavesNothingStaged) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.hda1->rawBytes = "this is not an xz stream\n";
    ASSERT_NO_FATAL_FAILURE(Prepare(patch, kLeftovers));
    Texts trail;
    EXPECT_EQ(Stage(Sizes(64, 3, 4), 1, &trail), -1);
    EXPECT_EQ(WhatIsLeft(), kFailed);
    EXPECT_TRUE(Logged("UPDTExecute(/usr/bin/xz -cd /tmp/upd@te/hda1.tgz > /volume1/VexaUpgrade.tar) fail."));
    for (const std::string &r : trail) EXPECT_NE(r, "C:70") << Join(trail);
}

TEST_F(ArchiveStaging, DecompressionKilledBySignalIsAFailure) {
    // The fake xz ends the decompression worker (its first ancestor that is not a shell)
    // with SIGKILL, and then takes its time, as a hung xz would.
    const std::string killer =
        "#!/bin/sh\n"
        "head -c 4096 /dev/zero\n"
        "p=$PPID\n"
        "while [ \"$(cat /proc/$p/comm)\" = sh ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
        "kill -KILL \"$p\"\n"
        "sleep 3\n";
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec(), {appliance::File("/usr/bin/xz", killer, 0755)}));
    Texts trail;
    EXPECT_EQ(Stage(Sizes(64, 3, 4), 1, &trail), -1);
    EXPECT_EQ(WhatIsLeft(), kFailed);
    EXPECT_TRUE(Logged("decompression ended by signal 9"));
    EXPECT_LT(took_, std::chrono::milliseconds(2500)) << "waited for the orphaned xz";
}

TEST_F(ArchiveStaging, MoveFailureIsAFailure) {
    ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec()));
    Texts trail;
    // No volume at that path: statfs fails, so the archive is to be moved, and the move fails.
    EXPECT_EQ(Stage(Sizes(64, 3, 4), 0, &trail, "/volume9"), -1);
    EXPECT_TRUE(Logged("Failed to statfs /volume9 [No such file or directory]"));
    EXPECT_TRUE(Logged("UPDTExecute(/bin/mv -f /tmp/upd@te/hda1.tgz /volume9/VexaUpgrade.tar.gz) fail."));
    EXPECT_EQ(Join(trail), "");
    EXPECT_TRUE(Exists(std::string(kPatchDir) + "/hda1.tgz"));
}

// An absent argument is a failure, with the clean-up of the volume when there is one.
TEST_F(ArchiveStaging, AbsentArgumentsFail) {
    struct Case {
        const char *name;
        bool volume, patch_dir, rec;
    };
    const Left kUntouched{false, true, true, false, true, true, true};  // the leftovers stay
    for (const Case &c : {Case{"no volume", false, true, true}, Case{"no patch folder", true, false, true},
                          Case{"no version record", true, true, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Prepare(PatchSpec(), kLeftovers));
        Texts trail;
        EXPECT_EQ(Stage(Sizes(64, 3, 4), 1, &trail, c.volume ? "/volume1" : nullptr, c.patch_dir, c.rec), -1);
        EXPECT_EQ(WhatIsLeft(), c.volume ? kFailed : kUntouched);
        EXPECT_EQ(Join(trail), "");
        progress_pipe_.reset();
    }
}

// ---------------------------------------------------------------------------------------
// Group install: with the marker, the decompressed archive also yields the tools.

struct GroupCase {
    const char *name;
    bool marker;
    std::vector<std::string> members;  // of the archive
    int result;
    std::vector<std::string> extracted;  // under /volume1
};

std::ostream &operator<<(std::ostream &os, const GroupCase &c) { return os << c.name; }

class ArchiveStagingGroup : public ArchiveStaging, public ::testing::WithParamInterface<GroupCase> {};

const GroupCase kGroupCases[] = {
    {"ToolsAndModule",
     true,
     {"sbin/lvm", "usr/vexa/bin/spacetool", "lib/modules/dm-mod.ko"},
     0,
     {"sbin/lvm", "usr/vexa/bin/spacetool", "lib/modules/dm-mod.ko"}},
    {"ModuleIsOptional",
     true,
     {"sbin/lvm", "usr/vexa/bin/spacetool"},
     0,
     {"sbin/lvm", "usr/vexa/bin/spacetool"}},
    // tar extracts what it finds before it fails; the clean-up removes only the staged names.
    {"MissingToolFails", true, {"sbin/lvm", "lib/modules/dm-mod.ko"}, -1, {"sbin/lvm"}},
    {"NoMarkerNoTools", false, {"sbin/lvm", "usr/vexa/bin/spacetool", "lib/modules/dm-mod.ko"}, 0, {}},
};

TEST_P(ArchiveStagingGroup, ExtractsTheTools) {
    const GroupCase &c = GetParam();
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.hda1->members.clear();
    for (const std::string &m : c.members)
        patch.hda1->members.push_back({m, vexa_patch::FileItem{vexa_patch::FillerBytes(m, 700), 0755}});
    std::vector<appliance::FileEntry> extra;
    if (c.marker) extra.push_back(appliance::File("/tmp/lock.grinst", ""));
    ASSERT_NO_FATAL_FAILURE(Prepare(patch, extra));
    Texts trail;
    ASSERT_EQ(Stage(Sizes(64, 3, 4), 1, &trail), c.result) << Join(Lines());
    EXPECT_EQ(static_cast<bool>(Logged("Get tools for group install")), c.marker) << Join(Lines());
    for (const char *tool : {"sbin/lvm", "usr/vexa/bin/spacetool", "lib/modules/dm-mod.ko"}) {
        const bool want = std::find(c.extracted.begin(), c.extracted.end(), tool) != c.extracted.end();
        EXPECT_EQ(Exists(std::string("/volume1/") + tool), want) << tool;
        if (want) {
            EXPECT_EQ(File(std::string("/volume1/") + tool), vexa_patch::FillerBytes(tool, 700));
        }
    }
    EXPECT_EQ(WhatIsLeft(), c.result == 0 ? kDecompressed : kFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveStagingGroup, ::testing::ValuesIn(kGroupCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(StagingDecompressProgress, OutputShareScaledToSeventy) {
    struct Case {
        int64_t output_bytes;
        int64_t extract_kib;
        int value;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    static const Case kCases[] = {
        {0, 1000, 0},
        {1023, 1000, 0},              // below one KiB counts as nothing yet
        {10 * 1024, 1000, 0},         // 1 % -> 0.7, rounded toward zero
        {100 * 1024, 1000, 7},        // 10 % -> 7 exactly, not 6.999...
        {512000, 1000, 35},           // 50 %
        {1000 * 1024 - 1, 1000, 69},  // one byte short of the stated size: 99 %
        {1000 * 1024, 1000, 70},      // the output has reached the stated size
        {4000 * 1024, 1000, 70},      // an archive larger than stated stays at 70
        {kMax, 1, 70},                // no overflow on the largest file size
        {1024000, 0, 0},              // size unknown: stays at 0, no division by zero
        {1024000, -5, 0},
        {-1, 1000, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.output_bytes << " bytes of " << c.extract_kib << " KiB");
        EXPECT_EQ(StagingDecompressProgress(c.output_bytes, c.extract_kib), c.value);
    }
}

}  // namespace
