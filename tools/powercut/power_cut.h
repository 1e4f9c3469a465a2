// Power-cut sweep of a complete update.
//
// A power cut loses whatever the disks had been sent but not told to make durable. The
// sweep records one complete update of the dev kit's default patch on disks of its own
// (disk-recorder: the appliance's boot, factory and system partitions and /volume1 are
// images served by a FUSE file system that logs every write and every flush that reaches
// them), then rebuilds the disks as a cut at chosen moments leaves them:
//
// - a flush point: the cut comes right after the Nth flush of the run (of any disk). Each
//   image keeps everything written to it up to its own last flush at that moment and, in
//   the worst case, nothing after it;
// - the success point: the cut comes as the run writes its first R:0 progress record
//   (the front end shows success), again in the worst case;
// - a point between flushes: at a random record after a flush, each image keeps what its
//   last flush made durable plus a random half of the writes after it (the disk wrote
//   some of its cache, in any order).
//
// For each point the boot-time check runs on the ext2 partitions (e2fsck -p on the boot
// and factory images, its exit status classified), the boot partition is classified (the
// images from before the update, the new ones, a mix of whole images, a cut image, or a
// file system that cannot be read), and then the appliance starts from those disks and
// runs the update again from the same patch, as the next attempt would.
//
// Needs real root (loop devices, mounts, FUSE through /dev/fuse).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace powercut {

struct SweepOptions {
    std::string updater;   // host path of the updater program the patch carries
    std::string recorder;  // host path of disk-recorder
    std::string work_dir;  // an existing host folder; the sweep's files go into it
    // Flush points to visit: 0 for every one; otherwise this many, spread evenly over the
    // run (the first and the last always among them).
    size_t flush_points = 0;
    // Judge the disks at every flush point all the same (cheap: no appliance is started);
    // the next run then starts only from the flush points chosen above.
    bool judge_every_flush = false;
    size_t between_points = 0;  // random points between flushes
    unsigned seed = 1;          // for the points between flushes and their subsets
    bool next_run = true;       // start the appliance again and run the update from each point
    // One line per point as it is done (progress for a long sweep); may be empty.
    std::function<void(const std::string &)> progress;
};

// What the boot partition holds, by its boot image files.
enum class BootSet { kOld, kNew, kMixed, kCut, kUnreadable };
const char *BootSetName(BootSet set);  // "old", "new", "mixed", "cut", "unreadable"

// What the next attempt did.
enum class NextRun { kNotRun, kCompletes, kRollsBack, kFails, kNoStart };
const char *NextRunName(NextRun next);  // "-", "completes", "rolls back", "fails", "no start"

// e2fsck -p's exit status in words: "clean" (0), "fixed" (1), "fixed, reboot" (2, 3),
// "errors left" (4-7), "failed" (8 and more, or it could not be run).
std::string FsckName(int status);

struct CutPoint {
    enum Kind { kFlush, kSuccess, kBetween } kind = kFlush;
    size_t records = 0;   // records of the log up to the cut
    size_t flush = 0;     // flush points before the cut (a flush point: its number, from 1)
    std::string flushed;  // a flush point: the image flushed there
    int fsck_boot = -1, fsck_factory = -1;
    int fsck_system = -1, fsck_volume = -1;  // e2fsck -p on the ext4 images (journal replay)
    BootSet boot = BootSet::kUnreadable;
    // What the run staged on the volume and copied to the system partition, judged as the
    // boot partition is: old (not there yet), new (complete), or partly there.
    BootSet staged = BootSet::kUnreadable, copy = BootSet::kUnreadable;
    // The boot image backup folder on the volume: "no mark", "whole" (its completion mark
    // and every copy the mark calls saved, holding the image from before the update),
    // "mark without its copies" (the mark vouches for copies that are not on the disk:
    // backup_missing), or "unreadable".
    std::string backup = "unreadable";
    std::vector<std::string> backup_missing;
    std::vector<std::string> cut_files;  // boot partition files neither old nor new
    std::vector<std::string> new_files;  // files already new (for a mixed set)
    NextRun next = NextRun::kNotRun;
    int next_code = -1;                         // the next run's exit status
    BootSet boot_after = BootSet::kUnreadable;  // the boot partition after the next run
    std::string note;                           // why the appliance did not start, and the like
};

// A progress record of the recorded run and when it was written.
struct ProgressMark {
    std::string record;  // "P:40"
    uint64_t time_ns = 0;
};

struct SweepReport {
    size_t records = 0, writes = 0;
    std::map<std::string, size_t> flushes;  // per image
    std::map<std::string, size_t> written;  // bytes written per image
    size_t success_records = 0;             // records when the recorded run ended
    int recorded_code = -1;                 // its exit status
    std::vector<std::string> boot_files;    // the boot partition files judged
    std::vector<CutPoint> points;
    size_t flush_points_total = 0;
    std::vector<ProgressMark> marks;        // the recorded run's progress records
    std::vector<std::string> record_stage;  // per log record: the last progress record before it
};

// The last progress record before the first `records` log records ("P:40"; "before A:0").
std::string StageAt(const SweepReport &report, size_t records);

// Runs the sweep. False with *error when the recording itself could not be made (the
// points are judged even when the next runs fail: that is what they report).
bool RunSweep(const SweepOptions &options, SweepReport *report, std::string *error);

// The report as text: the recording, every point, then the tables by class.
std::string FormatReport(const SweepReport &report);

}  // namespace powercut
