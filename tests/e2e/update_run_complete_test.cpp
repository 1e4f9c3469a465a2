// Complete update runs of the real program, every stage real: the progress records in
// order, as written and as a concurrent front end reads them; what the run leaves staged;
// and a staging failure that rolls the boot partition back to exactly what it held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "tools/appliance/progress_watch.h"

namespace {

using namespace updater_e2e;
using Texts = std::vector<std::string>;

std::string Join(const Texts &items) {
    std::string out;
    for (const std::string &i : items) out += "\n  " + i;
    return out;
}

// Reads /tmp/update.progress the way the front end does (shared flock, bounded retries)
// every 20 ms while a run goes on, and keeps every change it sees. A front end polls far
// less often; a reader that held the lock for longer than the writer's retry window (about
// 7 ms, as a reader preempted while holding it can on a busy machine) would make the run
// skip that record, as the progress writer is meant to.
class FrontEndReader {
public:
    explicit FrontEndReader(std::string path) : path_(std::move(path)), thread_([this] { Loop(); }) {}
    ~FrontEndReader() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const Texts &seen() const { return seen_; }
    // Reads that gave no whole record once a record had been there.
    const Texts &bad() const { return bad_; }

private:
    void Loop() {
        while (!stop_) {
            appliance::ProgressRecord r;
            const appliance::ProgressRead got = appliance::ReadProgressFile(path_, &r, 20);
            if (got == appliance::ProgressRead::kOk) {
                const std::string text = std::string(1, r.letter) + ":" + std::to_string(r.value);
                if (seen_.empty() || seen_.back() != text) seen_.push_back(text);
            } else if (!seen_.empty() && got != appliance::ProgressRead::kBusy) {
                // Before the first record the file may be missing or just created empty.
                bad_.push_back(got == appliance::ProgressRead::kMissing ? "missing" : "unreadable");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    Texts seen_, bad_;
    std::thread thread_;
};

// Whether `part` appears in `whole` in order (not necessarily next to each other).
::testing::AssertionResult Subsequence(const Texts &part, const Texts &whole) {
    size_t at = 0;
    for (const std::string &p : part) {
        while (at < whole.size() && whole[at] != p) ++at;
        if (at == whole.size())
            return ::testing::AssertionFailure()
                   << "\"" << p << "\" not in order in" << Join(whole) << "\nseen:" << Join(part);
        ++at;
    }
    return ::testing::AssertionSuccess();
}

struct CompleteCase {
    const char *name;
    bool network_install;  // no /initrd: the system on disk is checked, no migration runs
    bool bios;             // the patch carries a BIOS image that the board takes: P 90
};

std::ostream &operator<<(std::ostream &os, const CompleteCase &c) { return os << c.name; }

class UpdateRunComplete : public UpdaterApplianceTest, public ::testing::WithParamInterface<CompleteCase> {};

TEST_P(UpdateRunComplete, ProgressStagingAndResult) {
    const CompleteCase &c = GetParam();
    Installed installed;
    if (c.bios) installed.build = "2655";  // an image is due for every model below 2656
    appliance::Description spec = ApplianceDescription(installed);
    vexa_patch::PatchSpec patch = PatchSpec();
    if (c.network_install) {
        spec.initrd = false;
        InstallOnDisk(&spec, installed);
    }
    if (c.bios) patch.files["bios.ROM"] = {vexa_patch::FillerBytes("bios.ROM", 4096), 0644};
    ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    const std::string boot_before = PartitionListing(appliance::Partition::kBoot);

    FrontEndReader reader(app_->HostPath("/tmp/update.progress"));
    int status = -1;
    const Texts trail = ProgressTrail({}, &status);
    reader.Stop();

    // A 0 ... C 0, then the records while xz runs, C 70, and the end.
    Texts head = {"A:0", "A:10", "A:100", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80"};
    if (c.bios) head.push_back("P:90");
    head.insert(head.end(), {"P:100", "C:0"});
    ASSERT_GE(trail.size(), head.size() + 2) << Join(trail);
    EXPECT_EQ(Join(Texts(trail.begin(), trail.begin() + static_cast<long>(head.size()))), Join(head));
    // The records while xz runs rise to at most 70, and the staging's own C 70 ends them;
    // xz's last one may be a 70 as well (all its output written before it exits).
    size_t at = head.size();
    int last = 0;
    for (; at < trail.size() && trail[at].rfind("C:", 0) == 0; ++at) {
        const int value = std::stoi(trail[at].substr(2));
        if (value < 0 || value > 70) break;  // the end of the stage, or a failure
        EXPECT_GE(value, last) << trail[at] << " while decompressing:" << Join(trail);
        last = value;
    }
    EXPECT_EQ(last, 70) << Join(trail);
    // The migrations ran (not on a network install) and the update is done.
    const Texts tail = {"C:100", "R:0", "R:0"};
    EXPECT_EQ(Join(Texts(trail.begin() + static_cast<long>(std::min(at, trail.size())), trail.end())),
              Join(tail));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Logged("Congratulation!! The update has been completed!!"));
    // The migrations turned the old disk self-test schedule into tasks, except on a network
    // install, which runs none.
    EXPECT_EQ(Exists("/usr/vexa/etc/smarttasks.info"), c.network_install);

    // The front end saw whole records only, in the run's order, and the final one last.
    EXPECT_EQ(Join(reader.bad()), "");
    EXPECT_TRUE(Subsequence(reader.seen(), trail));
    ASSERT_FALSE(reader.seen().empty());
    EXPECT_EQ(reader.seen().back(), trail.back());

    // Staged for the next boot; the boot image backup removed; the images installed; the
    // copy for a later system migration made.
    for (const char *staged : {"/volume1/VexaUpgrade.tar", "/volume1/VexaUpgradePackages/base.spk",
                               "/volume1/VexaUpgradeIndexdb.tgz"})
        EXPECT_TRUE(Exists(staged)) << staged;
    EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
    const std::string boot_after = PartitionListing(appliance::Partition::kBoot);
    EXPECT_NE(boot_after, boot_before);
    EXPECT_NE(boot_after.find("/hda1.tgz "), std::string::npos) << boot_after;
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kBoot, "/bios.ROM").has_value(), c.bios);
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kSystem, "/.vexa/patch/zImage"),
              vexa_patch::FillerBytes("zImage", 8192));
}

INSTANTIATE_TEST_SUITE_P(Runs, UpdateRunComplete,
                         ::testing::Values(CompleteCase{"Update", false, false},
                                           CompleteCase{"NetworkInstall", true, false},
                                           CompleteCase{"WithBios", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A system archive that xz cannot read: nothing stays staged, the run rolls back with code
// 26, and the boot partition holds exactly what it held before (names, modes, contents).
TEST_F(UpdateRunComplete, CorruptArchiveRollsBackWith26) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.hda1->rawBytes = "this is not an xz stream\n";
    Installed installed;
    installed.build = "2655";  // a BIOS image is placed, so the rollback has it to take back
    patch.files["bios.ROM"] = {vexa_patch::FillerBytes("bios.ROM", 4096), 0644};
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));
    const std::string boot_before = PartitionListing(appliance::Partition::kBoot);
    const std::string factory_before = PartitionListing(appliance::Partition::kFactory);

    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 26) << r.Describe();
    EXPECT_EQ(Progress(), ProgressRecord('C', -26));
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 26)"));
    for (const char *gone :
         {"/volume1/VexaUpgrade.tar", "/volume1/VexaUpgrade.tar.gz", "/volume1/VexaUpgradePackages",
          "/volume1/VexaUpgradeIndexdb.tgz", "/volume1/vexab@ckup"})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_EQ(PartitionListing(appliance::Partition::kBoot), boot_before);
    EXPECT_EQ(PartitionListing(appliance::Partition::kFactory), factory_before);
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

}  // namespace
