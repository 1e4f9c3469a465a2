// A complete update killed (SIGKILL to the updater and every process it started) at each
// stage boundary and in the middle of the boot image copies and of the decompression, then
// run again from the same patch: what the second run does, and what the boot partition
// holds afterwards (the images from before the update, the new ones, or a mix).
//
// A kill point is "right after the Nth write to a file": strace stops the process that
// makes that write (inject=write:signal=STOP on that path), and a shell in the appliance
// then kills every process in it. The Nth write to /tmp/update.progress is the Nth
// progress record; the first write of a copy or of the decompression is the middle of it
// (the images and the archive here are many write buffers long).
#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

// What the boot partition holds, compared with before the update and after a complete one.
enum class Boot { kOld, kNew, kMix };
const char *BootName(Boot b) { return b == Boot::kOld ? "old" : b == Boot::kNew ? "new" : "MIX"; }

struct KillCase {
    const char *name;
    const char *path;    // the file whose writes are counted
    const char *record;  // with the progress file: the record after which to kill ("P:40")
    int nth;             // otherwise: kill after this write to `path`
    // What the kill leaves: whether the boot partition is still mounted at /tmp/bootmnt.
    bool mount_left;
    // Between the runs: the mount goes away, as at a restart of the appliance.
    bool restart;
    // The second run's patch carries an archive xz cannot read: it fails after its backup
    // and rolls back.
    bool corrupt_archive;
    // The second run: its exit status and the boot partition after it.
    int second_status;
    Boot second_boot;
};

std::ostream &operator<<(std::ostream &os, const KillCase &c) { return os << c.name; }

constexpr const char *kProgress = "/tmp/update.progress";
constexpr int kCompletes = 0;               // the second run completes the update
constexpr size_t kImageBytes = 512 * 1024;  // many write buffers of cp

// The patch and the appliance of every case: images and archive large enough that a copy
// or the decompression takes many writes.
vexa_patch::PatchSpec KillPatch() {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["zImage"] = {vexa_patch::FillerBytes("new zImage", kImageBytes), 0644};
    patch.files["rd.gz"] = {vexa_patch::FillerBytes("new rd.gz", kImageBytes), 0644};
    patch.hda1->decompressedBytes = 4 * appliance::kMiB;
    patch.SetArchiveBytes(4 * appliance::kMiB);
    return patch;
}

appliance::Description KillDescription() {
    appliance::Description spec = ApplianceDescription();
    // A second run after the install copies each image beside the one the first run put
    // there: room for the updater twice.
    spec.boot.size_bytes = 32 * appliance::kMiB;
    // The record of an earlier run: every record of this one is a write to this file (a
    // missing one would be created whole, through a file that has no name yet).
    spec.files.push_back(appliance::File(kProgress, ProgressRecord('R', 0)));
    for (appliance::FileEntry &f : spec.boot.files)
        if (f.path == "/zImage") f.contents = vexa_patch::FillerBytes("old zImage", kImageBytes);
    return spec;
}

// Runs of the update interrupted at a point: the fixture of the kill and the stop tests.
class UpdateInterruptTest : public UpdaterApplianceTest {
protected:
    // Runs the update from the patch, holds the process that makes the nth write to
    // `path` right after it, and then runs `then` (shell text; $updater is the update
    // run's pid). Fails when the run ended before that point; otherwise the output of
    // the script.
    ::testing::AssertionResult InterruptAfterWrite(const std::string &path, int nth, const std::string &then,
                                                   std::string *out = nullptr) {
        const std::string script =
            "/usr/bin/strace -f -o /tmp/kill.trace -P " + path +
            " -e trace=write -e inject=write:signal=STOP:when=" + std::to_string(nth) +
            " /bin/sh -c 'echo $$ > /tmp/updater.pid; exec " + kPatchDir +
            "/updater' &\n"
            "pid=$!\n"
            "while ! grep -q 'stopped by SIGSTOP' /tmp/kill.trace 2>/dev/null; do\n"
            "  kill -0 $pid 2>/dev/null || { echo 'the update ended before the kill point'; exit 3; }\n"
            "  sleep 0.02\n"
            "done\n"
            "updater=$(cat /tmp/updater.pid)\n" +
            then;
        const appliance::RunResult r = app_->Run({"/bin/sh", "-c", script}, TracedRunOptions());
        app_->PumpCaptures(50);
        if (!r.ok()) return ::testing::AssertionFailure() << r.Describe() << "\n" << r.out;
        if (out) *out = r.out;
        return ::testing::AssertionSuccess();
    }

    // Its place among the progress writes of a complete run: the nth write of a record.
    ::testing::AssertionResult RecordWrite(const char *record, int *nth) const {
        *nth = 0;
        for (size_t i = 0; i < trail_.size() && *nth == 0; ++i)
            if (trail_[i] == record) *nth = static_cast<int>(i) + 1;
        if (*nth > 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << record << " is not a record of the complete run";
    }

    // The records of a complete run of the same update and the boot partition before and
    // after it, from a run in an appliance of its own. Every case is a test process of its
    // own, and the run is the same for all: the first case keeps what it found in a file of
    // the build (under a lock, so that cases run side by side wait for it), and the others
    // read it there as long as the updater program is the same file.
    void CompleteRun() {
        if (!trail_.empty()) return;
        const std::string cache = vos_test::BuildPath(std::string("tests/update_kill_complete_run") +
                                                      (ValgrindMode() ? ".valgrind" : "") + ".txt");
        const vlibc::UniqueFd lock(::open((cache + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(lock) << cache << ".lock: " << std::strerror(errno);
        ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0) << std::strerror(errno);
        const std::string updater = UpdaterIdentity();
        if (ReadCompleteRun(cache, updater)) return;
        ASSERT_NO_FATAL_FAILURE(Start(KillDescription(), KillPatch()));
        boot_before_ = PartitionListing(appliance::Partition::kBoot);
        trail_ = ProgressTrail({}, &complete_status_);
        ASSERT_EQ(complete_status_, 0) << Progress();
        boot_after_ = PartitionListing(appliance::Partition::kBoot);
        ASSERT_NE(boot_before_, boot_after_);
        std::string error;
        ASSERT_TRUE(app_->Destroy(&error)) << error;
        app_.reset();
        WriteCompleteRun(cache, updater);
    }

    // The updater program as a file: device, inode, size and modification time.
    static std::string UpdaterIdentity() {
        struct stat st {};
        if (::stat(vos_test::BuildPath("updater/updater").c_str(), &st) != 0) return "";
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
               std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }

    // The cache: the updater's identity; the number of records, then one per line; the
    // listing before and the one after, each as its length in bytes and the bytes.
    static void WriteCompleteRun(const std::string &cache, const std::string &updater) {
        std::string text = updater + "\n" + std::to_string(trail_.size()) + "\n";
        for (const std::string &record : trail_) text += record + "\n";
        for (const std::string *listing : {&boot_before_, &boot_after_})
            text += std::to_string(listing->size()) + "\n" + *listing;
        const std::string tmp = cache + ".tmp";
        if (FILE *f = std::fopen(tmp.c_str(), "we")) {
            const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
            if (std::fclose(f) == 0 && written) (void)std::rename(tmp.c_str(), cache.c_str());
        }
    }
    static bool ReadCompleteRun(const std::string &cache, const std::string &updater) {
        std::ifstream in(cache, std::ios::binary);
        std::string line;
        if (updater.empty() || !std::getline(in, line) || line != updater || !std::getline(in, line))
            return false;
        std::vector<std::string> trail(std::strtoul(line.c_str(), nullptr, 10));
        for (std::string &record : trail)
            if (!std::getline(in, record)) return false;
        std::string listings[2];
        for (std::string &listing : listings) {
            if (!std::getline(in, line)) return false;
            listing.resize(std::strtoul(line.c_str(), nullptr, 10));
            if (!in.read(listing.data(), static_cast<std::streamsize>(listing.size()))) return false;
        }
        if (trail.empty()) return false;
        trail_ = trail;
        boot_before_ = listings[0];
        boot_after_ = listings[1];
        complete_status_ = 0;
        return true;
    }

    Boot Judge(const std::string &listing) const {
        if (listing == boot_before_) return Boot::kOld;
        if (listing == boot_after_) return Boot::kNew;
        return Boot::kMix;
    }

    static std::vector<std::string> trail_;
    static std::string boot_before_, boot_after_;
    static int complete_status_;  // of the complete run: 0
};

std::vector<std::string> UpdateInterruptTest::trail_;
std::string UpdateInterruptTest::boot_before_, UpdateInterruptTest::boot_after_;
int UpdateInterruptTest::complete_status_ = -1;

class UpdateKill : public UpdateInterruptTest, public ::testing::WithParamInterface<KillCase> {
protected:
    // Kills the run and all it started right after the nth write to `path`.
    ::testing::AssertionResult KillAfterWrite(const std::string &path, int nth) {
        return InterruptAfterWrite(
            path, nth, "kill -9 -1\n");  // every process of the appliance but its init and this shell
    }
};

TEST_P(UpdateKill, SecondRunFromTheSamePatch) {
    const KillCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(CompleteRun());
    vexa_patch::PatchSpec patch = KillPatch();
    if (c.corrupt_archive) patch.hda1->rawBytes = "this is not an xz stream\n";
    ASSERT_NO_FATAL_FAILURE(Start(KillDescription(), patch));
    int nth = c.nth;
    if (c.record) {
        ASSERT_TRUE(RecordWrite(c.record, &nth));
    }
    ASSERT_TRUE(KillAfterWrite(c.path, nth));
    EXPECT_EQ(Mounted("/tmp/bootmnt"), c.mount_left) << c.name;
    const Boot killed = Judge(PartitionListing(appliance::Partition::kBoot));
    if (c.restart && c.mount_left) {
        const appliance::RunResult r = app_->Run({"/bin/umount", "/tmp/bootmnt"});
        ASSERT_TRUE(r.ok()) << r.Describe();
        ASSERT_TRUE(app_->WriteFile("/proc/sys/kernel/vexa_install_flag", "0"));
    }

    const appliance::RunResult second = Run({});
    const std::string boot = PartitionListing(appliance::Partition::kBoot);
    const Boot left = Judge(boot);
    std::printf(
        "kill after %s (write %d of %s): boot %s, mount left %s;%s%s second run exit %d, "
        "progress \"%s\", boot %s\n",
        c.name, nth, c.path, BootName(killed), c.mount_left ? "yes" : "no", c.restart ? " restart;" : "",
        c.corrupt_archive ? " corrupt archive;" : "", second.exit_code, Progress().c_str(), BootName(left));
    EXPECT_EQ(second.exit_code, c.second_status) << second.Describe();
    EXPECT_EQ(BootName(left), std::string(BootName(c.second_boot))) << boot;
}

}  // namespace

// Kill points. The progress records name the stage boundaries; the copies and the
// decompression are killed after their first write.
const KillCase kCases[] = {
    // name, path, record, nth, mount left, restart, corrupt archive, second status, boot after
    {"A:0", kProgress, "A:0", 0, false, false, false, kCompletes, Boot::kNew},
    {"A:10", kProgress, "A:10", 0, false, false, false, kCompletes, Boot::kNew},
    {"A:100", kProgress, "A:100", 0, false, false, false, kCompletes, Boot::kNew},
    {"P:0", kProgress, "P:0", 0, false, false, false, kCompletes, Boot::kNew},
    // Killed while the partition was unlocked: the mount stays; the second run takes it over.
    {"P:10", kProgress, "P:10", 0, true, false, false, kCompletes, Boot::kNew},
    {"P:30", kProgress, "P:30", 0, true, false, false, kCompletes, Boot::kNew},
    {"P:40", kProgress, "P:40", 0, true, false, false, kCompletes, Boot::kNew},
    {"P:60", kProgress, "P:60", 0, true, false, false, kCompletes, Boot::kNew},
    {"P:70", kProgress, "P:70", 0, true, false, false, kCompletes, Boot::kNew},
    {"P:80", kProgress, "P:80", 0, false, false, false, kCompletes, Boot::kNew},
    {"P:100", kProgress, "P:100", 0, false, false, false, kCompletes, Boot::kNew},
    {"C:0", kProgress, "C:0", 0, false, false, false, kCompletes, Boot::kNew},
    {"C:70", kProgress, "C:70", 0, false, false, false, kCompletes, Boot::kNew},
    {"backup copy of zImage", "/volume1/vexab@ckup/zImage", nullptr, 1, true, false, false, kCompletes,
     Boot::kNew},
    {"install copy of zImage", "/tmp/bootmnt/zImage.new", nullptr, 1, true, false, false, kCompletes,
     Boot::kNew},
    {"install copy of rd.gz", "/tmp/bootmnt/rd.gz.new", nullptr, 1, true, false, false, kCompletes,
     Boot::kNew},
    // A second run that fails after its backup puts back the images from before the first
    // run, not the mix the first run left.
    {"install copy of rd.gz, failing", "/tmp/bootmnt/rd.gz.new", nullptr, 1, true, false, true, 26,
     Boot::kOld},
    {"decompression", "/volume1/VexaUpgrade.tar", nullptr, 1, false, false, false, kCompletes, Boot::kNew},
    {"system migration copy", "/tmpRoot/.vexa/patch/zImage", nullptr, 1, false, false, false, kCompletes,
     Boot::kNew},
    // After a restart the mount is gone.
    {"install copy of rd.gz, restart", "/tmp/bootmnt/rd.gz.new", nullptr, 1, true, true, false, kCompletes,
     Boot::kNew},
    // ... and when it fails after its backup, its rollback puts back the images from before
    // the first run, not what the first run had installed.
    {"P:60, restart, failing", kProgress, "P:60", 0, true, true, true, 26, Boot::kOld},
    {"install copy of rd.gz, restart, failing", "/tmp/bootmnt/rd.gz.new", nullptr, 1, true, true, true, 26,
     Boot::kOld},
};

INSTANTIATE_TEST_SUITE_P(Points, UpdateKill, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string name;
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

namespace {

// A polite stop (SIGTERM, SIGINT, SIGHUP to the update run alone) at a point of the run:
// the run ends through the failure path of the stage it was in, with its own code, and
// leaves the appliance as before the update; the next run from the same patch completes.
struct StopCase {
    const char *name;
    const char *path;    // the file whose writes are counted
    const char *record;  // with the progress file: the record after which to stop
    int nth;             // otherwise: stop after this write to `path`
    int sig;
    char letter;  // of the final record
};

std::ostream &operator<<(std::ostream &os, const StopCase &c) { return os << c.name; }

class UpdateStop : public UpdateInterruptTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(UpdateStop, EndsThroughTheStagesFailurePathAndTheNextRunCompletes) {
    const StopCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(CompleteRun());
    ASSERT_NO_FATAL_FAILURE(Start(KillDescription(), KillPatch()));
    int nth = c.nth;
    if (c.record) {
        ASSERT_TRUE(RecordWrite(c.record, &nth));
    }
    // The held process (the run, or the command writing) goes on once the signal is sent.
    std::string out;
    ASSERT_TRUE(InterruptAfterWrite(c.path, nth,
                                    "kill -" + std::to_string(c.sig) +
                                        " $updater\n"
                                        "kill -CONT -1\n"
                                        "wait $pid\n"
                                        "echo \"status $?\"\n",
                                    &out));
    EXPECT_NE(out.find("status 27"), std::string::npos) << out;
    EXPECT_EQ(Progress(), ProgressRecord(c.letter, -27));
    const std::string stopped = std::string("The update was stopped by signal ") + std::to_string(c.sig) +
                                " (" + ::strsignal(c.sig) + ").";
    EXPECT_NE(UpdateLog().find(stopped), std::string::npos) << UpdateLog();
    EXPECT_NE(UpdateLog().find("Failed to accomplish the update! (errno = 27)"), std::string::npos)
        << UpdateLog();
    EXPECT_TRUE(Logged(stopped));
    const std::string boot = PartitionListing(appliance::Partition::kBoot);
    EXPECT_EQ(BootName(Judge(boot)), std::string(BootName(Boot::kOld))) << boot;
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
    EXPECT_TRUE(NotMounted("/tmpRoot"));
    for (const char *staged :
         {"VexaUpgrade.tar", "VexaUpgrade.tar.gz", "VexaUpgradePackages", "VexaUpgradeIndexdb.tgz"})
        EXPECT_FALSE(Exists(std::string("/volume1/") + staged)) << staged;

    const appliance::RunResult second = Run({});
    EXPECT_EQ(second.exit_code, 0) << second.Describe();
    const std::string after = PartitionListing(appliance::Partition::kBoot);
    EXPECT_EQ(BootName(Judge(after)), std::string(BootName(Boot::kNew))) << after;
}

// A stop after a progress record comes before the next step; a stop in a copy or in the
// decompression ends that command at once.
const StopCase kStopCases[] = {
    // name, path, record, nth, signal, letter
    {"A:10", kProgress, "A:10", 0, SIGTERM, 'A'},
    {"A:100", kProgress, "A:100", 0, SIGINT, 'P'},  // the boot-loader script runs, then the stop
    {"P:10", kProgress, "P:10", 0, SIGHUP, 'P'},
    {"P:40", kProgress, "P:40", 0, SIGTERM, 'P'},  // the install runs, then is undone
    {"install copy of zImage", "/tmp/bootmnt/zImage.new", nullptr, 1, SIGTERM, 'P'},
    {"P:60", kProgress, "P:60", 0, SIGINT, 'P'},
    {"P:80", kProgress, "P:80", 0, SIGTERM, 'P'},
    {"C:0", kProgress, "C:0", 0, SIGTERM, 'C'},
    {"decompression", "/volume1/VexaUpgrade.tar", nullptr, 1, SIGHUP, 'C'},
    {"C:70", kProgress, "C:70", 0, SIGTERM, 'C'},
    {"system migration copy", "/tmpRoot/.vexa/patch/zImage", nullptr, 1, SIGINT, 'C'},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Points, UpdateStop, ::testing::ValuesIn(kStopCases), [](const auto &info) {
    std::string name;
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});
