/*
 * Replays one logged update to many moments of interruption and judges what the disk images then
 * hold. RunSweep drives it all: it makes the base images, runs the update on a recorder mount,
 * reads the log back, and rebuilds a fresh set of images per cut from a prefix of that log. The
 * rebuilt images are checked with e2fsck, read with debugfs and compared with file sets taken
 * before and after the update; the next run comes last because it changes the images. The results
 * gather in SweepReport, which FormatReport turns into text without touching a disk. The sweep is
 * sequential: the point folder and the scratch folder are reused from one cut to the next.
 */
#include "tools/powercut/power_cut.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "corelib/fd.h"
#include "tools/appliance/appliance.h"
#include "tools/appliance/disk_image.h"
#include "tools/appliance/ns_run.h"
#include "tools/patch/installed_system.h"
#include "tools/patch/patch_builder.h"
#include "tools/powercut/disk_log.h"

namespace powercut {

namespace {

// The path as the appliance sees it. RunUpdateOn maps it through HostPath to build the patch
// there, and uses it unmapped to start the updater.
constexpr const char *kPatchDir = "/tmp/upd@te";
constexpr const char *kBootImage = "vexaboot2.img";
constexpr const char *kFactoryImage = "vexaboot1.img";
// The file names of the appliance's disks inside its disk_dir. The sweep copies, deletes and
// rebuilds images by this list, so a disk added to the description has to be added here too.
const std::vector<std::string> kImages{"vexaboot2.img", "vexaboot1.img", "system.img", "volume1.img"};
// The boot image table and the BIOS image: every file an update writes on the boot
// partition.
const std::vector<std::string> kBootFiles{"zImage",          "rd.gz",         "vender",
                                          "grub_cksum.vexa", "hda1.tgz",      "updater",
                                          "VERSION",         "checksum.vexa", "bios.ROM"};
// The rollback's first line: a run that logs it has decided to roll back.
constexpr const char *kRollbackLine = "Recover the RCpower setting";

// Reads errno when it runs, so call it directly after the call that failed.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Looks in fixed folders, the sbin ones first, so a tool found there does not depend on PATH. A
// tool found in none of them comes back as its bare name, not as an error.
std::string FindTool(const char *name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return name;
}

// Runs a program without a shell; its stdout and stderr go to *output.
int RunTool(const std::vector<std::string> &argv, std::string *output) {
    return appliance::RunHostProgram(argv, output);
}

// Makes one level only; the parent must exist. A path that is already there counts as success,
// which lets a second sweep use the same work folder, with whatever its subfolders still hold.
bool MakeDir(const std::string &path, std::string *error) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = Errno("mkdir " + path);
        return false;
    }
    return true;
}

// The appliance of the sweep: the dev kit's installed system, its volume on a disk.
appliance::Description SweepDescription(const std::string &disk_dir) {
    // Used for the base disks, the recorded run and the next runs alike, so those appliances
    // differ in the contents of disk_dir and not in their setup.
    appliance::Description desc;
    vexa_patch::Installed installed;
    for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, desc.raid))
        desc.files.push_back(appliance::File(f.path, f.text, f.mode));
    for (const vexa_patch::InstalledFile &f : vexa_patch::BootPartitionFiles(installed))
        desc.boot.files.push_back(appliance::File(f.path, f.text));
    for (const vexa_patch::InstalledFile &f : vexa_patch::FactoryPartitionFiles(installed))
        desc.factory.files.push_back(appliance::File(f.path, f.text));
    desc.kernel.hw_revision = installed.hw_revision;
    desc.kernel.hw_version = installed.hw_version;
    desc.files.push_back(appliance::File("/var/log/.keep", ""));
    // Puts the volume in an image file like the partitions, so that its writes and flushes pass
    // through the recorder as well.
    desc.volumes[0].on_disk = true;
    desc.disk_dir = disk_dir;
    // The next run installs each image beside the one the recorded run may have put
    // there: room for the patch's updater twice.
    desc.boot.size_bytes = 32 * appliance::kMiB;
    return desc;
}

// One spec serves the recorded run and the next runs. Judging the boot partition after a next run
// against the recorded run's new files depends on that.
vexa_patch::PatchSpec SweepPatch(const std::string &updater) {
    vexa_patch::PatchSpec patch;  // the dev kit's default patch
    patch.updaterFrom = updater;
    return patch;
}

// What the update stages on the volume, and its copy of the boot images on the system
// partition for a later system migration.
const std::vector<std::string> kStagedFiles{"VexaUpgrade.tar", "VexaUpgrade.tar.gz",
                                            "VexaUpgradeIndexdb.tgz"};
// Paths are relative to the root of the image, without a leading slash: ReadFiles adds it in its
// dump commands.
const std::vector<std::string> kCopyFiles{".vexa/patch/zImage", ".vexa/patch/rd.gz",
                                          ".vexa/patch/grub_cksum.vexa", ".vexa/patch/updater",
                                          ".vexa/patch/VERSION"};

// Files of an ext2/ext4 image, read without mounting it (debugfs); nullopt for a file
// that is not there. False when the file system cannot be read at all.
bool ReadFiles(const std::string &image, const std::vector<std::string> &names, const std::string &scratch,
               std::map<std::string, std::optional<std::string>> *files) {
    // Flattens a path into one file name, so no subfolders are needed: ".vexa/patch/zImage"
    // becomes ".vexa_patch_zImage" in the scratch folder. Names in one call must stay different
    // after this.
    auto local = [&](const std::string &name) {
        std::string flat = name;
        std::replace(flat.begin(), flat.end(), '/', '_');
        return scratch + "/" + flat;
    };
    std::string error;
    (void)RunTool({"/bin/rm", "-rf", scratch}, nullptr);
    // The folder has just been removed with its contents. A dump left from an earlier image would
    // otherwise pass for a file of this one.
    if (!MakeDir(scratch, &error)) return false;
    const std::string commands = scratch + "/commands";
    {
        // The inner scope closes the stream, so the commands are written out before debugfs reads
        // them.
        std::ofstream out(commands);
        for (const std::string &name : names) out << "dump /" << name << " " << local(name) << "\n";
    }
    std::string output;
    const int rc = RunTool({FindTool("debugfs"), "-f", commands, image}, &output);
    // The output is searched as well, because an exit status of 0 is not taken as proof that the
    // file system was opened.
    if (rc != 0 || output.find("while opening filesystem") != std::string::npos ||
        output.find("while trying to open") != std::string::npos)
        return false;
    files->clear();
    // A dump that was not created means the image lacks the file. It is stored as nullopt, which
    // differs from an empty file's empty string. Each requested name gets an entry, so callers can
    // use at() with these names after a true return.
    for (const std::string &name : names) {
        std::ifstream in(local(name), std::ios::binary);
        if (!in) {
            (*files)[name] = std::nullopt;
            continue;
        }
        std::ostringstream s;
        s << in.rdbuf();
        (*files)[name] = s.str();
    }
    return true;
}

bool ReadBootFiles(const std::string &image, const std::string &scratch,
                   std::map<std::string, std::optional<std::string>> *files) {
    return ReadFiles(image, kBootFiles, scratch, files);
}

using BootFiles = std::map<std::string, std::optional<std::string>>;

// The boot image backup folder on the volume: its completion mark and its copies.
constexpr const char *kBackupMark = "vexab@ckup/.backup_complete";
std::vector<std::string> BackupNames() {
    std::vector<std::string> names{kBackupMark};
    for (const std::string &f : kBootFiles) names.push_back("vexab@ckup/" + f);
    return names;
}

// Judges the backup folder: no mark, or a mark whose "NAME=saved" lines each name a copy
// that is on the disk and holds the image from before the update.
std::string JudgeBackup(const BootFiles &backup, const BootFiles &old_set,
                        std::vector<std::string> *missing) {
    // For a line "zImage=saved" the entry "vexab@ckup/zImage" of the backup must equal the entry
    // "zImage" of the old set; otherwise "zImage" goes into missing. The list is appended to and
    // its emptiness decides the verdict, so pass it in empty.
    const auto &mark = backup.at(kBackupMark);
    if (!mark) return "no mark";
    std::istringstream lines(*mark);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        // The value must be exactly "saved". Other lines claim no copy and are passed over, so a
        // mark without any such line is judged whole.
        if (eq == std::string::npos || line.substr(eq + 1) != "saved") continue;
        const std::string name = line.substr(0, eq);
        auto old_image = old_set.find(name);
        auto copy = backup.find("vexab@ckup/" + name);
        if (old_image == old_set.end() || copy == backup.end() || copy->second != old_image->second)
            missing->push_back(name);
    }
    return missing->empty() ? "whole" : "mark without its copies";
}

// Compares file by file with both sets. With zImage new and rd.gz still old the result is mixed;
// if VERSION then matches neither set, the result is cut. Absence is compared like content: a file
// missing both before the update and now counts as old. The lists may be null.
BootSet Classify(bool readable, const BootFiles &now, const BootFiles &old_set, const BootFiles &new_set,
                 std::vector<std::string> *cut, std::vector<std::string> *fresh) {
    if (cut) cut->clear();
    if (fresh) fresh->clear();
    // Has to come before the loop: after a failed read `now` may be empty, and at() would throw.
    if (!readable) return BootSet::kUnreadable;
    bool any_old_only = false, any_new_only = false, any_cut = false;
    for (const auto &[name, ignored] : new_set) {
        const auto &n = now.at(name);
        const bool is_old = n == old_set.at(name);
        const bool is_new = n == new_set.at(name);
        // A file that is the same in both sets matches both and falls through all three branches,
        // since it cannot tell old from new.
        if (!is_old && !is_new) {
            any_cut = true;
            if (cut) cut->push_back(name);
        } else if (is_old && !is_new) {
            any_old_only = true;
        } else if (is_new && !is_old) {
            any_new_only = true;
            if (fresh) fresh->push_back(name);
        }
    }
    // One cut file outweighs whatever the others show. If no file differs between the two sets,
    // the last line answers old.
    if (any_cut) return BootSet::kCut;
    if (any_old_only && any_new_only) return BootSet::kMixed;
    return any_new_only ? BootSet::kNew : BootSet::kOld;
}

// Mounts the recorder over `mount_point` and waits until the mount is there.
pid_t StartRecorder(const SweepOptions &o, const std::string &backing, const std::string &mount_point,
                    const std::string &log, std::string *error) {
    // The device number from before the mount is the reference for the wait below: once the
    // recorder's file system covers the folder, stat reports another st_dev.
    struct stat before {};
    if (stat(mount_point.c_str(), &before) != 0) {
        *error = Errno("stat " + mount_point);
        return -1;
    }
    fflush(nullptr);
    const pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        *error = Errno("fork");
        return -1;
    }
    if (pid == 0) {
        // Ends with the sweep; the appliance lives in namespaces of its own, not this one.
        (void)prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
        // The parent may have ended between fork and prctl, and then its death signal would not
        // come. A parent pid other than the one noted before the fork shows this.
        if (getppid() != self) _exit(1);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0);
        execl(o.recorder.c_str(), o.recorder.c_str(), backing.c_str(), mount_point.c_str(), log.c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails. The parent's loop then sees the child end and reports the
        // raw wait status, 127 * 256 = 32512, instead of waiting out the time limit.
        _exit(127);
    }
    // 500 rounds of 10 ms make the 5 s named in the error text; change them together.
    for (int i = 0; i < 500; ++i) {
        struct stat now {};
        if (stat(mount_point.c_str(), &now) == 0 && now.st_dev != before.st_dev) return pid;
        int status = 0;
        // This call has already reaped the child, so the path returns without the kill and the
        // wait that the timeout path needs.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *error = "disk-recorder ended before its mount was there (status " + std::to_string(status) + ")";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)kill(pid, SIGTERM);
    (void)vlibc::WaitPidRetry(pid, nullptr, 0);
    *error = "disk-recorder did not mount " + mount_point + " within 5 s";
    return -1;
}

// Unmounts the recorder and waits for it: its log is complete when it has ended.
bool StopRecorder(pid_t pid, const std::string &mount_point, std::string *error) {
    // Tries for about 5 s (100 times 50 ms), as the mount can still be busy just after the
    // teardown. EINVAL means that the folder is not a mount point, for example because the
    // recorder has already gone, and counts as unmounted.
    bool unmounted = false;
    for (int i = 0; i < 100 && !unmounted; ++i) {
        unmounted = umount2(mount_point.c_str(), 0) == 0 || errno == EINVAL;
        if (!unmounted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!unmounted) (void)umount2(mount_point.c_str(), MNT_DETACH);  // ends when the last user lets go
    int status = 0;
    // This wait has no time limit; after a detached unmount it lasts until the last user of the
    // mount is gone. Anything but a normal exit with 0 fails the sweep, since the log is the basis
    // of all later steps.
    if (vlibc::WaitPidRetry(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "disk-recorder ended with status " + std::to_string(status);
        return false;
    }
    return true;
}

// The defaults describe an appliance that did not start. RunUpdateOn returns them unchanged, with
// the reason in note, when creating the appliance or building the patch fails.
struct RunOutcome {
    NextRun next = NextRun::kNoStart;
    int code = -1;
    std::string note;
};

// Starts the appliance from the disks in `disk_dir` and runs the update from the patch.
// `after` (may be null) is called once the run has ended, before the teardown.
RunOutcome RunUpdateOn(const SweepOptions &o, const std::string &disk_dir,
                       const std::function<void(appliance::Appliance &)> &after,
                       std::vector<std::string> wrapper = {}) {
    RunOutcome out;
    std::string error;
    auto app = appliance::Appliance::Create(SweepDescription(disk_dir), &error);
    if (!app) {
        out.note = error;
        return out;
    }
    // The patch is built after the appliance exists, because HostPath needs it to tell where the
    // folder lies on the host.
    if (!vexa_patch::BuildPatch(SweepPatch(o.updater), app->HostPath(kPatchDir), &error)) {
        out.note = "patch: " + error;
        return out;
    }
    // The updater's path goes last, so the wrapper's words become the program that starts it. With
    // an empty wrapper the updater is run directly.
    wrapper.push_back(std::string(kPatchDir) + "/updater");
    appliance::RunResult r = app->Run(wrapper);
    // Runs for failed updates too, and before Destroy, while files inside the appliance can still
    // be read.
    if (after) after(*app);
    out.code = r.exit_code;
    bool rolled_back = false;
    for (const appliance::SyslogLine &line : app->syslog())
        if (line.text.find(kRollbackLine) != std::string::npos) rolled_back = true;
    // Exit status 0 wins even if the rollback line was logged. With another status the line
    // separates a rollback from a plain failure.
    out.next = r.exit_code == 0 ? NextRun::kCompletes : rolled_back ? NextRun::kRollsBack : NextRun::kFails;
    if (r.exit_code < 0) out.note = r.Describe();
    // A failed teardown is added to the note, after "; " if there is one already, and leaves the
    // verdict on the update as it is.
    if (!app->Destroy(&error)) out.note += (out.note.empty() ? "" : "; ") + error;
    return out;
}

// The progress records of a trace made with strace -f -ttt -e trace=write -P FILE:
// "77 1734500000.123456 write(3, "P:40:      ", 12) = 12" -> {"P:40", time in ns}.
std::vector<ProgressMark> ParseProgressTrace(const std::string &text) {
    std::vector<ProgressMark> marks;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // With -f, strace may split a call into an "<unfinished ...>" and a "resumed" line. Only
        // the first contains " write(", so a split call yields one mark, timed at its start.
        const size_t call = line.find(" write(");
        const size_t quote = line.find('"', call == std::string::npos ? 0 : call);
        if (call == std::string::npos || quote == std::string::npos) continue;
        // The time stamp is the word just before " write(". In the example above, that space is at
        // index 20 and the one before the stamp at index 2, so 17 characters are taken from index
        // 3. A line without a pid column starts with the stamp itself.
        const size_t time_start = line.rfind(' ', call - 1);
        const std::string stamp = line.substr(time_start == std::string::npos ? 0 : time_start + 1,
                                              call - (time_start == std::string::npos ? 0 : time_start + 1));
        const size_t dot = stamp.find('.');
        if (dot == std::string::npos) continue;
        const uint64_t sec = std::strtoull(stamp.substr(0, dot).c_str(), nullptr, 10);
        std::string frac = stamp.substr(dot + 1);
        // Pads the fraction to nanoseconds: "123456" becomes "123456000", that is 123456000 ns.
        // Read without the padding, it would be a thousand times too small.
        frac.resize(9, '0');
        const uint64_t ns = sec * 1000000000u + std::strtoull(frac.c_str(), nullptr, 10);
        // The record: the letter and the value up to the second ':'.
        const size_t second = line.find(':', line.find(':', quote + 1) + 1);
        if (second == std::string::npos) continue;
        marks.push_back({line.substr(quote + 1, second - quote - 1), ns});
    }
    return marks;
}

// A point's image set: the worst case keeps each image's writes up to its own last flush;
// with `rng`, also a random half of the writes after it.
std::vector<bool> KeepSet(const std::vector<DiskRecord> &records, size_t end, std::mt19937 *rng) {
    // Example with end 4: a write to A, a write to B, a flush of A, a write to A. A's last flush
    // is index 2, so records 0 and 2 stay and record 3 goes. B has no flush, gets -1, and loses
    // record 1. With rng, records 1 and 3 are each decided by a draw.
    const std::map<std::string, long> last = LastFlushes(records, end);
    std::vector<bool> keep(end, false);
    for (size_t i = 0; i < end; ++i) {
        auto it = last.find(records[i].image);
        const long durable = it == last.end() ? -1 : it->second;
        // The generator is drawn from only for records that are not durable. Drawing for the
        // others too would change which subset a given seed produces.
        keep[i] = static_cast<long>(i) <= durable || (rng && (*rng)() % 2 == 0);
    }
    return keep;
}

}  // namespace

// `records` is a count, so the last record before the cut has index records - 1: for 3 records the
// answer is record_stage[2]. A count beyond the log is held to its last record.
std::string StageAt(const SweepReport &report, size_t records) {
    if (records == 0 || report.record_stage.empty()) return "before A:0";
    return report.record_stage[std::min(records, report.record_stage.size()) - 1];
}

// These words also serve as grouping keys in FormatReport, so two values must not share one.
const char *BootSetName(BootSet set) {
    switch (set) {
        case BootSet::kOld:
            return "old";
        case BootSet::kNew:
            return "new";
        case BootSet::kMixed:
            return "mixed";
        case BootSet::kCut:
            return "cut";
        case BootSet::kUnreadable:
            return "unreadable";
    }
    return "?";
}

const char *NextRunName(NextRun next) {
    switch (next) {
        case NextRun::kNotRun:
            return "-";
        case NextRun::kCompletes:
            return "completes";
        case NextRun::kRollsBack:
            return "rolls back";
        case NextRun::kFails:
            return "fails";
        case NextRun::kNoStart:
            return "no start";
    }
    return "?";
}

// The status is a sum of flags, so ranges are tested: 5 (1 fixed + 4 left) reads "errors left",
// while 12 (8 + 4) is past the limit and reads "failed". The -1 of a check that did not run also
// ends up as "failed".
std::string FsckName(int status) {
    if (status == 0) return "clean";
    if (status == 1) return "fixed";
    if (status == 2 || status == 3) return "fixed, reboot";
    if (status >= 4 && status < 8) return "errors left";
    return "failed";
}

// Also returns false when the disks of a single point cannot be rebuilt. The points are moved into
// the report at the very end, so after a failure it holds the recording's figures as far as they
// were gathered, and no points.
bool RunSweep(const SweepOptions &o, SweepReport *report, std::string *error) {
    *report = SweepReport{};
    const std::string w = o.work_dir;
    // base keeps the disks from before the update and is only read after step 1; backing is the
    // copy that the recorder serves at mnt; final_dir gets the whole log replayed; point is
    // rebuilt for each cut. scratch is missing from the loop below because ReadFiles makes it
    // itself.
    const std::string base = w + "/base", backing = w + "/backing", mnt = w + "/disk",
                      final_dir = w + "/final", point = w + "/point", scratch = w + "/files",
                      log = w + "/disk.log";
    for (const std::string &d : {base, backing, mnt, final_dir, point})
        if (!MakeDir(d, error)) return false;

    // 1. The disks before the update: an appliance made on them once, then torn down.
    {
        // Images left by an earlier sweep must go first: later runs count on the appliance
        // starting from the images it finds in its disk_dir, and here it has to start anew.
        for (const std::string &image : kImages) (void)unlink((base + "/" + image).c_str());
        auto app = appliance::Appliance::Create(SweepDescription(base), error);
        if (!app) return false;
        // The teardown comes before the copies of step 2, so that no image is copied while the
        // appliance is still using it.
        if (!app->Destroy(error)) return false;
    }
    // 2. The recorded update: the same disks, served by the recorder.
    for (const std::string &image : kImages)
        if (!CopySparse(base + "/" + image, backing + "/" + image, error)) return false;
    // From a successful start on, the recorder has to be ended through StopRecorder, so put no
    // return between the two.
    const pid_t recorder = StartRecorder(o, backing, mnt, log, error);
    if (recorder < 0) return false;
    // The updater runs under strace, which notes the time of each progress record: the
    // recorder's times then place every disk record among the stages of the run.
    constexpr const char *kTrace = "/tmp/progress.trace";
    std::string trace;
    // The trace file lies inside the appliance, so the callback fetches it before the teardown.
    // -ttt prints seconds since the epoch with a fraction, the form that ParseProgressTrace
    // expects, and -P limits the trace to the progress file.
    RunOutcome recorded = RunUpdateOn(
        o, mnt, [&](appliance::Appliance &app) { (void)app.ReadFile(kTrace, &trace); },
        // LeakSanitizer cannot run under ptrace (a sanitizer build of the updater).
        {"/usr/bin/env", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "/usr/bin/strace", "-f",
         "-qq", "-ttt", "-e", "trace=write", "-P", "/tmp/update.progress", "-o", kTrace});
    // Stopped before the outcome is looked at, so that a failed update does not leave the mount
    // behind. The appliance is gone by now, and the log may be read only after this.
    const bool stopped = StopRecorder(recorder, mnt, error);
    if (!stopped) return false;
    report->recorded_code = recorded.code;
    // The disks at the end of this run define what "new" means for the points, so a run that did
    // not complete cannot be used.
    if (recorded.next != NextRun::kCompletes) {
        *error = "the recorded update did not complete: " + std::string(NextRunName(recorded.next)) +
                 " (exit " + std::to_string(recorded.code) + ") " + recorded.note;
        return false;
    }
    std::vector<DiskRecord> records;
    if (!ReadDiskLog(log, &records, error)) return false;
    report->marks = ParseProgressTrace(trace);
    report->records = records.size();
    // The success point: the front end shows success with the first "R:0" record.
    auto success = std::find_if(report->marks.begin(), report->marks.end(),
                                [](const ProgressMark &m) { return m.record == "R:0"; });
    if (success == report->marks.end()) {
        *error = "the recorded run's trace shows no R:0 record";
        return false;
    }
    // Counts the records from before the R:0 write: with times 10, 20, 30, 40 and R:0 at 30 the
    // result is 2. The count is later used as the length of a prefix, which relies on the log
    // being in time order.
    report->success_records = static_cast<size_t>(std::count_if(
        records.begin(), records.end(), [&](const DiskRecord &r) { return r.time_ns < success->time_ns; }));
    report->record_stage.clear();
    // The last mark not later than the record wins. With P:40 at 100 and P:50 at 200, a record at
    // 150 belongs to P:40 and one at 200 to P:50. The inner loop does not stop early, so it needs
    // the marks in time order.
    for (const DiskRecord &rec : records) {
        std::string stage = "before A:0";
        for (const ProgressMark &m : report->marks)
            if (m.time_ns <= rec.time_ns) stage = m.record;
        report->record_stage.push_back(stage);
    }
    // Holds indexes into records, not counts; the cut right after a flush therefore needs index +
    // 1.
    std::vector<size_t> flushes;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].IsFlush()) {
            flushes.push_back(i);
            ++report->flushes[records[i].image];
        } else if (records[i].kind == DiskRecord::kWrite) {
            ++report->writes;
            report->written[records[i].image] += records[i].length;
        }
    }
    report->flush_points_total = flushes.size();
    // Besides being useless for a sweep, an empty list would make flushes.size() - 1 wrap around
    // in the choice of points below.
    if (flushes.empty()) {
        *error = "the log holds no flush: the loop devices' flushes did not reach the recorder";
        return false;
    }

    // 3. The boot partition before and after the complete update.
    BootFiles old_set, new_set;
    if (!ReadBootFiles(base + "/" + kBootImage, scratch, &old_set)) {
        *error = "cannot read the boot partition before the update";
        return false;
    }
    // The finished disks come from replaying the full log onto base, the same way as the disks of
    // each point, so the two can be compared.
    if (!BuildDisks(
            base, kImages, log, records, records.size(), [](size_t) { return true; }, final_dir, error))
        return false;
    if (!ReadBootFiles(final_dir + "/" + kBootImage, scratch, &new_set)) {
        *error = "cannot read the boot partition after the update";
        return false;
    }
    report->boot_files = kBootFiles;
    // A file that base does not have is nullopt in the old sets. This is how "old" comes to mean
    // "not there yet" for the staged files and the copies.
    BootFiles staged_old, staged_new, copy_old, copy_new;
    if (!ReadFiles(base + "/volume1.img", kStagedFiles, scratch, &staged_old) ||
        !ReadFiles(final_dir + "/volume1.img", kStagedFiles, scratch, &staged_new) ||
        !ReadFiles(base + "/system.img", kCopyFiles, scratch, &copy_old) ||
        !ReadFiles(final_dir + "/system.img", kCopyFiles, scratch, &copy_new)) {
        *error = "cannot read the volume or the system partition before or after the update";
        return false;
    }

    // 4. The points.
    std::vector<CutPoint> points;
    // Positions in flushes, counted from 0. A set, so that picking a position twice would do no
    // harm.
    std::set<size_t> chosen;
    if (o.flush_points == 0 || o.flush_points >= flushes.size()) {
        for (size_t k = 0; k < flushes.size(); ++k) chosen.insert(k);
    } else if (o.flush_points == 1) {
        // A case of its own, because the formula below divides by flush_points - 1.
        chosen.insert(flushes.size() - 1);
    } else {
        // Spreads the positions evenly, both ends included: 11 flushes and 4 points give 0, 10/3 =
        // 3, 20/3 = 6 and 10, in whole numbers.
        for (size_t j = 0; j < o.flush_points; ++j)
            chosen.insert(j * (flushes.size() - 1) / (o.flush_points - 1));
    }
    std::vector<bool> start_next;  // per point: whether the next run starts from it
    for (size_t k = 0; k < flushes.size(); ++k) {
        // points and start_next are filled in step, one entry each; the loop over the points uses
        // the same index for both.
        if (!o.judge_every_flush && !chosen.count(k)) continue;
        CutPoint p;
        p.kind = CutPoint::kFlush;
        // The flush itself belongs to the prefix: for a flush at index 7 the cut keeps 8 records,
        // so KeepSet finds it as that image's last flush.
        p.records = flushes[k] + 1;
        p.flush = k + 1;
        p.flushed = records[flushes[k]].image;
        points.push_back(p);
        start_next.push_back(chosen.count(k) != 0);
    }
    {
        CutPoint p;
        p.kind = CutPoint::kSuccess;
        p.records = report->success_records;
        p.flush = static_cast<size_t>(
            std::count_if(flushes.begin(), flushes.end(), [&](size_t f) { return f < p.records; }));
        points.push_back(p);
        start_next.push_back(true);
    }
    // One seeded generator picks the positions, so the same seed and the same log give the same
    // points.
    std::mt19937 rng(o.seed);
    for (size_t j = 0; j < o.between_points; ++j) {
        CutPoint p;
        p.kind = CutPoint::kBetween;
        // Gives 1 to records.size(); a cut before the first record is left out, as it would just
        // be the base disks.
        p.records = 1 + rng() % records.size();
        p.flush = static_cast<size_t>(
            std::count_if(flushes.begin(), flushes.end(), [&](size_t f) { return f < p.records; }));
        points.push_back(p);
        start_next.push_back(true);
    }

    for (size_t n = 0; n < points.size(); ++n) {
        CutPoint &p = points[n];
        // Seeded from the seed and the position, not from the loop: with seed 1 a cut at 100
        // records uses 7919 + 100 = 8019. A point thus keeps its subset whichever other points are
        // visited, and two points at the same position get the same one.
        std::mt19937 subset(o.seed * 7919u + static_cast<unsigned>(p.records));
        const std::vector<bool> keep =
            KeepSet(records, p.records, p.kind == CutPoint::kBetween ? &subset : nullptr);
        // The check and the next run have changed the previous point's images, so each point
        // starts again from base.
        for (const std::string &image : kImages) (void)unlink((point + "/" + image).c_str());
        if (!BuildDisks(
                base, kImages, log, records, p.records, [&](size_t i) { return keep[i]; }, point, error))
            return false;
        // The boot-time check, as the appliance's start runs it on its ext2 partitions.
        p.fsck_boot = RunTool({FindTool("e2fsck"), "-p", point + "/" + kBootImage}, nullptr);
        p.fsck_factory = RunTool({FindTool("e2fsck"), "-p", point + "/" + kFactoryImage}, nullptr);
        BootFiles now;
        // A status of 4 or more means that errors were left or the check itself failed, and the
        // files are then not read. `now` stays empty in that case, which Classify allows for.
        const bool readable = p.fsck_boot < 4 && ReadBootFiles(point + "/" + kBootImage, scratch, &now);
        p.boot = Classify(readable, now, old_set, new_set, &p.cut_files, &p.new_files);
        // The journalled file systems: their journal replayed (as their mount would), then
        // what the run staged and copied there.
        p.fsck_system = RunTool({FindTool("e2fsck"), "-p", point + "/system.img"}, nullptr);
        p.fsck_volume = RunTool({FindTool("e2fsck"), "-p", point + "/volume1.img"}, nullptr);
        // debugfs does not replay a journal when it reads an image, so these reads have to follow
        // the two checks above.
        BootFiles staged, copy;
        const bool staged_readable =
            p.fsck_volume < 4 && ReadFiles(point + "/volume1.img", kStagedFiles, scratch, &staged);
        const bool copy_readable =
            p.fsck_system < 4 && ReadFiles(point + "/system.img", kCopyFiles, scratch, &copy);
        p.staged = Classify(staged_readable, staged, staged_old, staged_new, nullptr, nullptr);
        BootFiles backup;
        // If the volume cannot be read, p.backup keeps its initial "unreadable".
        if (p.fsck_volume < 4 && ReadFiles(point + "/volume1.img", BackupNames(), scratch, &backup))
            p.backup = JudgeBackup(backup, old_set, &p.backup_missing);
        p.copy = Classify(copy_readable, copy, copy_old, copy_new, nullptr, nullptr);
        // Has to stay behind all the judging above, because the update writes to the same images.
        // The boot partition is read again afterwards for boot_after, whatever the run's outcome.
        if (o.next_run && start_next[n]) {
            RunOutcome next = RunUpdateOn(o, point, nullptr);
            p.next = next.next;
            p.next_code = next.code;
            p.note = next.note;
            BootFiles after;
            const bool readable_after = ReadBootFiles(point + "/" + kBootImage, scratch, &after);
            p.boot_after = Classify(readable_after, after, old_set, new_set, nullptr, nullptr);
        }
        if (o.progress) {
            std::ostringstream line;
            line << (p.kind == CutPoint::kFlush     ? "flush "
                     : p.kind == CutPoint::kSuccess ? "success "
                                                    : "between ")
                 << p.flush << " @" << p.records << " (after " << StageAt(*report, p.records) << "): staged "
                 << BootSetName(p.staged) << ", copy " << BootSetName(p.copy) << ", backup " << p.backup
                 << ", fsck " << p.fsck_boot << "/" << p.fsck_factory << ", boot " << BootSetName(p.boot)
                 << ", next " << NextRunName(p.next) << " (" << p.next_code << "), boot after "
                 << BootSetName(p.boot_after);
            o.progress(line.str());
        }
    }
    report->points = std::move(points);
    return true;
}

std::string FormatReport(const SweepReport &r) {
    std::ostringstream out;
    out << "recorded update: exit " << r.recorded_code << ", " << r.records << " log records, " << r.writes
        << " writes, " << r.flush_points_total << " flush points\n";
    // Images with at least one flush come first; find() is used because the report is const and an
    // image may have flushes but no writes.
    for (const auto &[image, n] : r.flushes) {
        auto it = r.written.find(image);
        out << "  " << image << ": " << n << " flushes, " << (it == r.written.end() ? 0 : it->second)
            << " bytes written\n";
    }
    // Images that were written but not flushed at all. In the worst case of KeepSet nothing
    // written to them survives a cut.
    for (const auto &[image, bytes] : r.written)
        if (!r.flushes.count(image)) out << "  " << image << ": 0 flushes, " << bytes << " bytes written\n";
    out << "  the run ended at record " << r.success_records << "\n\n";
    // The headings must keep the order of the fields in the loop below. There are 15 of them; a
    // note, where a point has one, follows as a sixteenth field without a heading.
    out << "point\trecords\tafter record\tflushes\tflushed\tfsck boot\tfsck "
           "factory\tstaged\tcopy\tbackup\tboot\tcut "
           "files\tnext run\tcode\tboot after\n";
    for (const CutPoint &p : r.points) {
        std::string cut;
        for (const std::string &f : p.cut_files) cut += (cut.empty() ? "" : ",") + f;
        out << (p.kind == CutPoint::kFlush     ? "flush"
                : p.kind == CutPoint::kSuccess ? "success"
                                               : "between")
            << "\t" << p.records << "\t" << StageAt(r, p.records) << "\t" << p.flush << "\t"
            << (p.flushed.empty() ? "-" : p.flushed) << "\t" << FsckName(p.fsck_boot) << "\t"
            << FsckName(p.fsck_factory) << "\t" << BootSetName(p.staged) << "\t" << BootSetName(p.copy)
            << "\t" << p.backup << "\t" << BootSetName(p.boot) << "\t" << (cut.empty() ? "-" : cut) << "\t"
            << NextRunName(p.next) << "\t" << p.next_code << "\t"
            << (p.next == NextRun::kNotRun ? "-" : BootSetName(p.boot_after));
        if (!p.note.empty()) out << "\t" << p.note;
        out << "\n";
    }
    // The tables by class: flush points (with the success point) apart from the points
    // between flushes.
    for (int between = 0; between < 2; ++between) {
        std::map<std::string, size_t> by_class;
        std::map<std::string, std::map<std::string, size_t>> next_by_class;
        std::map<std::string, size_t> fsck, staged, copy, backup;
        size_t n = 0;
        for (const CutPoint &p : r.points) {
            // The first pass takes the flush points and the success point, the second the points
            // between flushes.
            if ((p.kind == CutPoint::kBetween) != (between == 1)) continue;
            ++n;
            ++by_class[BootSetName(p.boot)];
            ++fsck[FsckName(p.fsck_boot)];
            ++staged[BootSetName(p.staged)];
            ++copy[BootSetName(p.copy)];
            ++backup[p.backup];
            std::string next = NextRunName(p.next);
            // Makes keys such as "completes 0 -> new", so runs are grouped by outcome, exit status
            // and final boot set together. Without a run there is neither a status nor a final set
            // to add.
            if (p.next != NextRun::kNotRun && p.next != NextRun::kNoStart)
                next += " " + std::to_string(p.next_code) + " -> " + BootSetName(p.boot_after);
            ++next_by_class[BootSetName(p.boot)][next];
        }
        out << "\n"
            << (between ? "points between flushes (random subsets of the unflushed writes): "
                        : "flush points (worst case) and the success point: ")
            << n << "\n";
        out << "  boot-time check of the boot partition:";
        for (const auto &[name, count] : fsck) out << " " << name << " " << count << ";";
        out << "\n  staged on the volume (old: nothing yet, new: complete):";
        for (const auto &[name, count] : staged) out << " " << name << " " << count << ";";
        out << "\n  system-migration copy:";
        for (const auto &[name, count] : copy) out << " " << name << " " << count << ";";
        out << "\n  boot image backup folder:";
        for (const auto &[name, count] : backup) out << " " << name << " " << count << ";";
        out << "\n  boot partition by class:\n";
        for (const auto &[cls, count] : by_class) {
            out << "  " << cls << ": " << count << "; next run:";
            for (const auto &[next, c] : next_by_class[cls]) out << " " << next << " (" << c << ");";
            out << "\n";
        }
    }
    // Per image: at how many points it was cut, and after which progress records.
    std::map<std::string, std::pair<size_t, size_t>> cut_at;  // flush points, between points
    std::map<std::string, std::set<std::string>> cut_stages;
    for (const CutPoint &p : r.points)
        for (const std::string &f : p.cut_files) {
            // The success point is counted with the flush points, as in the tables above. Only
            // files that were cut somewhere get an entry, so an empty map means none.
            ++(p.kind == CutPoint::kBetween ? cut_at[f].second : cut_at[f].first);
            cut_stages[f].insert(StageAt(r, p.records));
        }
    out << "\ncut boot partition files (flush points / between; after which records):";
    if (cut_at.empty()) out << " none";
    out << "\n";
    for (const auto &[f, c] : cut_at) {
        out << "  " << f << " " << c.first << "/" << c.second << ":";
        // A set sorts its strings as text, so the stages do not follow the run: "P:100" comes
        // before "P:40".
        for (const std::string &stage : cut_stages[f]) out << " " << stage;
        out << "\n";
    }
    // Where the boot partition is neither the old nor the new set, by stage.
    std::map<std::string, std::map<std::string, size_t>> by_stage;
    for (const CutPoint &p : r.points) ++by_stage[StageAt(r, p.records)][BootSetName(p.boot)];
    out << "\nboot partition by the last progress record before the cut (all points):\n";
    // Goes through the marks rather than the map, so that the stages come out in the order of the
    // run.
    for (const ProgressMark &m : r.marks) {
        auto it = by_stage.find(m.record);
        if (it == by_stage.end()) continue;
        out << "  " << m.record << ":";
        for (const auto &[cls, n] : it->second) out << " " << cls << " " << n << ";";
        out << "\n";
        // The same record text can occur several times among the marks; erasing the entry prints
        // its line once, at the first occurrence.
        by_stage.erase(it);
    }
    // What remains has no mark of its own: the points whose cut came before the first progress
    // record.
    for (const auto &[stage, classes] : by_stage) {
        out << "  " << stage << ":";
        for (const auto &[cls, n] : classes) out << " " << cls << " " << n << ";";
        out << "\n";
    }
    return out.str();
}

}  // namespace powercut
