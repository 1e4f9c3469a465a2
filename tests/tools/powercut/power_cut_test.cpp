// A reduced power-cut sweep of a complete update (tools/powercut/power_cut.h): the update
// recorded once on disks served by the recorder, a few flush points spread over the run,
// the success point and a few points between flushes; from each, the disks as the cut
// left them and the next attempt of the update. The whole sweep is `power-cut` (README).
#include "tools/powercut/power_cut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/support/build_tree.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/appliance/gtest_support.h"

namespace powercut {
// Failure messages name the classes.
void PrintTo(BootSet set, std::ostream *os) { *os << BootSetName(set); }
void PrintTo(NextRun next, std::ostream *os) { *os << NextRunName(next); }
}  // namespace powercut

namespace {

using powercut::BootSet;
using powercut::CutPoint;
using powercut::NextRun;

TEST(PowerCutSweep, EveryCutLeavesDisksTheNextUpdateCompletesFrom) {
    APPLIANCE_REQUIRE_ROOT();
    // The recorder is a FUSE file system: without /dev/fuse there is no recording disk.
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        if (appliance::InCi()) FAIL() << "the power-cut sweep needs /dev/fuse";
        GTEST_SKIP() << "the power-cut sweep needs /dev/fuse";
    }
    vos_test::ScopedTempDir dir;
    powercut::SweepOptions o;
    o.updater = vos_test::BuildPath("updater/updater");
    o.recorder = vos_test::BuildPath("tools/powercut/disk-recorder");
    o.work_dir = dir.path();
    o.flush_points = 4;  // the next run starts from four of them
    o.judge_every_flush = true;
    o.between_points = 3;
    o.seed = 7;
    powercut::SweepReport r;
    std::string error;
    ASSERT_TRUE(powercut::RunSweep(o, &r, &error)) << error;
    const std::string text = powercut::FormatReport(r);

    // The recording: the update completed, and every disk's flushes reached the recorder
    // as fsyncs of its image (without them every cut would be judged against nothing).
    EXPECT_EQ(r.recorded_code, 0) << text;
    for (const char *image : {"vexaboot2.img", "vexaboot1.img", "system.img", "volume1.img"})
        EXPECT_GT(r.flushes[image], 0u) << image << "\n" << text;
    EXPECT_GT(r.success_records, 0u) << text;
    EXPECT_LT(r.success_records, r.records) << text;
    ASSERT_EQ(r.points.size(), r.flush_points_total + 1u + 3u) << text;

    size_t next_runs = 0;
    const CutPoint *success = nullptr, *last_flush = nullptr;
    for (const CutPoint &p : r.points) {
        const std::string where = "point at record " + std::to_string(p.records) + "\n" + text;
        if (p.kind == CutPoint::kSuccess) success = &p;
        if (p.kind == CutPoint::kFlush) last_flush = &p;
        if (p.kind != CutPoint::kBetween) {
            // The worst case of a flush point: the boot-time check leaves a readable boot
            // partition, and no image is cut (each one is whole, old or new).
            EXPECT_LT(p.fsck_boot, 4) << where;
            EXPECT_NE(p.boot, BootSet::kUnreadable) << where;
            EXPECT_TRUE(p.cut_files.empty()) << where;
        }
        // A completion mark in the backup folder only ever vouches for copies that are on
        // the disk: a later run keeps such copies and would restore them in a rollback.
        EXPECT_NE(p.backup, "mark without its copies") << where;
        EXPECT_NE(p.backup, "unreadable") << where;
        if (p.next == NextRun::kNotRun) continue;
        // The next attempt completes from whatever the cut left, with the new images.
        ++next_runs;
        EXPECT_EQ(p.next, NextRun::kCompletes) << where;
        EXPECT_EQ(p.next_code, 0) << where;
        EXPECT_EQ(p.boot_after, BootSet::kNew) << where;
    }
    EXPECT_EQ(next_runs, 4u + 1u + 3u) << text;
    // A cut right as the front end shows success (the first R:0 record) loses nothing of
    // the update, even in the worst case: the new boot images, the archive, packages and
    // index database staged on the volume, and the copy for a system migration.
    ASSERT_NE(success, nullptr) << text;
    EXPECT_EQ(success->boot, BootSet::kNew) << text;
    EXPECT_EQ(success->staged, BootSet::kNew) << text;
    EXPECT_EQ(success->copy, BootSet::kNew) << text;
    // The first flush comes before the update wrote anything; at the last one all of it
    // is on the disks.
    EXPECT_EQ(r.points.front().boot, BootSet::kOld) << text;
    ASSERT_NE(last_flush, nullptr) << text;
    EXPECT_EQ(last_flush->boot, BootSet::kNew) << text;
    EXPECT_EQ(last_flush->staged, BootSet::kNew) << text;
    EXPECT_EQ(last_flush->copy, BootSet::kNew) << text;
}

}  // namespace
