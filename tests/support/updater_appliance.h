// Shared set-up of the end-to-end tests of the updater: a virtual appliance with an
// installed system, an unpacked patch carrying the real updater program, and helpers to
// run it and read what a user of the appliance would see.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "corelib/fd.h"
#include "tests/support/build_tree.h"
#include "tools/appliance/appliance.h"
#include "tools/appliance/gtest_support.h"
#include "tools/patch/installed_system.h"
#include "tools/patch/patch_builder.h"
#include "tools/vexa-tools/crc.h"

namespace updater_e2e {

// Where the patch is unpacked unless a test says otherwise: outside every data volume, so
// that the volumes' free space is exactly their size.
inline constexpr const char *kPatchDir = "/tmp/upd@te";

// The installed system (VOS 4.1 build 2900 of the patch's model) and its files' text.
using vexa_patch::Installed;
using vexa_patch::VersionText;
using vexa_patch::VexainfoText;

// The installed system without its service settings (Installed::settings off).
inline Installed BareSystem() {
    Installed installed;
    installed.settings = false;
    return installed;
}

// An appliance description with the installed system's files at / and its boot images on
// the boot and factory partitions.
inline appliance::Description ApplianceDescription(const Installed &installed = {}, bool raid = true) {
    appliance::Description spec;
    spec.raid = raid;
    for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, raid))
        spec.files.push_back(appliance::File(f.path, f.text, f.mode));
    for (const vexa_patch::InstalledFile &f : vexa_patch::BootPartitionFiles(installed))
        spec.boot.files.push_back(appliance::File(f.path, f.text));
    for (const vexa_patch::InstalledFile &f : vexa_patch::FactoryPartitionFiles(installed))
        spec.factory.files.push_back(appliance::File(f.path, f.text));
    spec.kernel.hw_revision = installed.hw_revision;
    spec.kernel.hw_version = installed.hw_version;
    spec.files.push_back(appliance::File("/tmp/.keep", ""));
    spec.files.push_back(appliance::File("/var/log/.keep", ""));
    return spec;
}

// A patch that passes the analysis on ApplianceDescription(): VOS 4.2 build 3000, small sizes,
// carrying the updater of this build. (Library tests that never run the updater Start with
// no patch.)
inline vexa_patch::PatchSpec PatchSpec() {
    vexa_patch::PatchSpec patch;
    patch.updaterFrom = vos_test::BuildPath("updater/updater");
    return patch;
}

// The system installed on a data disk, as the system partition image holds it.
inline void InstallOnDisk(appliance::Description *spec, const Installed &on_disk) {
    for (const vexa_patch::InstalledFile &f : vexa_patch::SystemPartitionFiles(on_disk, spec->raid))
        spec->system.files.push_back(appliance::File(f.path, f.text));
}

// A file placed into the appliance when it is created (appliance::File under a name that
// the fixture's own File reader does not hide).
inline appliance::FileEntry Put(std::string path, std::string text, mode_t mode = 0644) {
    return appliance::File(std::move(path), std::move(text), mode);
}

// Memory checks. With VOS_VALGRIND=1 in the environment every run of the updater that the
// fixture starts (Run, SyscallTrace and what is built on them) runs under valgrind's
// memcheck inside the appliance (valgrind comes with the host's /usr, which the appliance
// sees). A run with a memory error or a definite leak, in the program or in a child it
// forked and that did not execute another program, fails the test that made it, with
// valgrind's report in the message. `./run test valgrind` runs the appliance tests so.
inline bool ValgrindMode() {
    const char *v = std::getenv("VOS_VALGRIND");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}
// Tests whose runs stay unwrapped in that mode, each for a reason valgrind itself brings.
inline bool ValgrindExcluded(const std::string &test) {
    static const char *const kExcluded[] = {
        // Expects the decompression of the system archive to end within the first
        // one-second progress interval (one "C:0" record while xz runs). Under valgrind the
        // forked decompression child starts many times slower and a second "C:0" comes.
        "UpdateRunBootFiles.OldReleaseGetsBiosAndBootLoaderAndCompletes",
    };
    return std::find(std::begin(kExcluded), std::end(kExcluded), test) != std::end(kExcluded);
}
// Whether the running test wraps its updater runs in valgrind.
inline bool ValgrindWanted() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    return ValgrindMode() && !(t && ValgrindExcluded(std::string(t->test_suite_name()) + "." + t->name()));
}
// The exit status of a checked process in which valgrind found an error: none of the
// program's own (result codes 0-50, 1 for a child's failure) and none of the harness's
// (126, 127).
inline constexpr int kValgrindErrorCode = 98;
// Where the wrapped runs write their reports, inside the appliance: a folder that no test
// looks at and no run of the updater touches.
inline constexpr const char *kValgrindDir = "/.vos-valgrind";

class UpdaterApplianceTest : public ::testing::Test {
protected:
    void SetUp() override { APPLIANCE_REQUIRE_ROOT(); }
    // In the memory-check mode, one line for the tally: "valgrind: 3 runs, 4 processes checked".
    void TearDown() override {
        if (valgrind_runs_ > 0)
            std::printf("valgrind: %d runs, %d processes checked\n", valgrind_runs_, valgrind_processes_);
    }

    // Creates the appliance and unpacks `patch` at `patch_dir` inside it (nullopt: no patch).
    void Start(const appliance::Description &spec,
               const std::optional<vexa_patch::PatchSpec> &patch = PatchSpec(),
               const std::string &patch_dir = kPatchDir) {
        std::string error;
        app_ = appliance::Appliance::Create(spec, &error);
        ASSERT_NE(app_, nullptr) << error;
        if (patch) {
            ASSERT_TRUE(vexa_patch::BuildPatch(*patch, app_->HostPath(patch_dir), &error)) << error;
        }
    }

    // A fresh appliance (any earlier one is torn down) with the installed system's files
    // (by default only those that identify the release, none of its service settings),
    // then `files`, which win over an installed file at the same path or where they need a
    // folder; no patch.
    void StartWithFiles(const std::vector<appliance::FileEntry> &files,
                        const Installed &installed = BareSystem()) {
        appliance::Description desc = ApplianceDescription(installed);
        for (const appliance::FileEntry &f : files) {
            std::erase_if(desc.files, [&f](const appliance::FileEntry &e) {
                return e.path == f.path || f.path.starts_with(e.path + "/");
            });
            desc.files.push_back(f);
        }
        app_.reset();
        Start(desc, std::nullopt);
    }

    // Runs the updater of the patch directory with `args`, started as `program`
    // (default: its absolute path) from `cwd`.
    appliance::RunResult Run(const std::vector<std::string> &args, const std::string &program = "",
                             const std::string &cwd = "/", std::vector<std::string> env = {}) {
        std::vector<std::string> argv{program.empty() ? std::string(kPatchDir) + "/updater" : program};
        argv.insert(argv.end(), args.begin(), args.end());
        appliance::RunOptions options;
        options.cwd = cwd;
        options.env = std::move(env);
        appliance::RunResult r = RunUpdater({}, argv, options);
        app_->PumpCaptures(50);
        return r;
    }

    // Runs `updater_argv` (the program and its arguments) inside the appliance behind the
    // words of `wrapper` (e.g. strace and its options; empty: none), under valgrind when
    // ValgrindMode() is on. Every updater run of the fixture goes through here.
    appliance::RunResult RunUpdater(std::vector<std::string> wrapper,
                                    const std::vector<std::string> &updater_argv,
                                    const appliance::RunOptions &options) {
        std::string stem;
        if (valgrind_) {
            stem = ValgrindPrepare();
            if (stem.empty()) return {};  // ValgrindPrepare failed the test
            const std::vector<std::string> valgrind = ValgrindCommand(stem);
            wrapper.insert(wrapper.end(), valgrind.begin(), valgrind.end());
        }
        wrapper.insert(wrapper.end(), updater_argv.begin(), updater_argv.end());
        appliance::RunResult r = app_->Run(wrapper, options);
        if (!stem.empty()) ValgrindCheck(stem, updater_argv, r);
        return r;
    }

    // Makes the report folder (and puts the suppressions there) before a wrapped run;
    // returns the name stem of the run's reports, or "" after failing the test.
    std::string ValgrindPrepare() {
        const std::string dir = app_->HostPath(kValgrindDir);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "valgrind: mkdir " << dir << ": " << std::strerror(errno);
            return "";
        }
        if (!Exists(std::string(kValgrindDir) + "/updater.supp")) {
            std::string supp;
            const std::string supp_path = vos_test::SourcePath("tests/e2e/valgrind.supp");
            FILE *in = std::fopen(supp_path.c_str(), "re");
            if (!in) {
                ADD_FAILURE() << "valgrind: cannot read " << supp_path;
                return "";
            }
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) supp.append(buf, n);
            std::fclose(in);
            if (!app_->WriteFile(std::string(kValgrindDir) + "/updater.supp", supp)) {
                ADD_FAILURE() << "valgrind: cannot place the suppressions";
                return "";
            }
        }
        return "run" + std::to_string(++valgrind_runs_);
    }

    // valgrind and its options, up to the program. Each process of the run (the program,
    // and every child it forks) writes its own report, "<stem>.<pid>.log"; a child that
    // executes another program is not followed into it.
    static std::vector<std::string> ValgrindCommand(const std::string &stem) {
        return {"/usr/bin/valgrind",
                "--tool=memcheck",
                "--leak-check=full",
                "--errors-for-leak-kinds=definite",
                "--error-exitcode=" + std::to_string(kValgrindErrorCode),
                "--track-fds=no",
                "--trace-children=no",
                "--child-silent-after-fork=no",
                "--num-callers=30",
                "--suppressions=" + std::string(kValgrindDir) + "/updater.supp",
                "--log-file=" + std::string(kValgrindDir) + "/" + stem + ".%p.log"};
    }

    // Reads back the reports of the wrapped run `stem` and fails the test when valgrind
    // found an error, or when the program ended normally and no report says valgrind saw
    // it to its end.
    void ValgrindCheck(const std::string &stem, const std::vector<std::string> &updater_argv,
                       const appliance::RunResult &r) {
        static const std::regex summary(R"(ERROR SUMMARY: (\d+) errors)");
        std::string command;
        for (const std::string &a : updater_argv) command += (command.empty() ? "" : " ") + a;
        std::vector<std::string> names;
        if (DIR *d = ::opendir(app_->HostPath(kValgrindDir).c_str())) {
            while (const dirent *e = ::readdir(d))
                if (std::string(e->d_name).starts_with(stem + ".")) names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        int finished = 0;
        std::string faulty, all;
        for (const std::string &name : names) {
            const std::string text = File(std::string(kValgrindDir) + "/" + name);
            all += "--- " + name + "\n" + text;
            std::smatch m;
            if (!std::regex_search(text, m, summary)) continue;  // a child that executed
            ++finished;
            if (m[1] != "0") faulty += "--- " + name + "\n" + text;
        }
        valgrind_processes_ += finished;
        if (!faulty.empty()) {
            ADD_FAILURE() << "valgrind found errors in " << command << " (" << r.Describe() << "):\n"
                          << faulty;
        } else if (r.exit_code == kValgrindErrorCode) {
            ADD_FAILURE() << command << " exited with valgrind's error status " << kValgrindErrorCode << ":\n"
                          << all;
        } else if (finished == 0 && r.signal == 0 && !r.timed_out) {
            ADD_FAILURE() << "valgrind reported no end of " << command << " (" << r.Describe() << "):\n"
                          << all;
        }
    }

    // Runs `stage` inside the appliance the way the update run calls its stages: in a
    // process of its own whose current directory is the patch directory. Its result comes
    // back in *result. Fails when the process could not run or did not end normally.
    ::testing::AssertionResult RunStage(const std::function<int()> &stage, int *result,
                                        const std::string &patch_dir = kPatchDir) {
        static constexpr const char *kResultFile = "/tmp/.stage_result";
        const appliance::RunResult r = app_->RunFunction([&] {
            if (::chdir(patch_dir.c_str()) != 0) return 100;
            const std::string text = std::to_string(stage());
            FILE *out = std::fopen(kResultFile, "we");
            if (!out) return 101;
            const bool written = std::fputs(text.c_str(), out) >= 0;
            return std::fclose(out) == 0 && written ? 0 : 102;
        });
        app_->PumpCaptures(50);
        if (!r.ok()) return ::testing::AssertionFailure() << "stage process: " << r.Describe();
        std::string text;
        if (!app_->ReadFile(kResultFile, &text) || text.empty())
            return ::testing::AssertionFailure() << "no result from the stage";
        *result = std::stoi(text);
        (void)app_->WriteFile(kResultFile, "");  // the next stage writes its own
        return ::testing::AssertionSuccess();
    }

    // Options for a program run under strace (ptrace). LeakSanitizer cannot run under ptrace;
    // the other runs of a sanitizer build still check for leaks. The harness's own setting
    // (the board shim is preloaded ahead of the sanitizer runtime) must stay, as this entry
    // replaces its ASAN_OPTIONS.
    static appliance::RunOptions TracedRunOptions() {
        appliance::RunOptions options;
        std::string asan = "verify_asan_link_order=0:detect_leaks=0";
        if (const char *host = std::getenv("ASAN_OPTIONS")) asan = std::string(host) + ":" + asan;
        options.env = {"ASAN_OPTIONS=" + asan};
        return options;
    }

    // Runs the updater under strace and returns the trace of its writes, one system call a
    // line, strings shown up to `string_size` bytes.
    std::string WriteTrace(const std::vector<std::string> &args, int *exit_code, int string_size = 64) {
        return SyscallTrace("write,pwrite64", args, exit_code, string_size);
    }

    // Runs the updater under strace and returns the trace of the system calls `calls`
    // ("mount", "write,pwrite64"), one a line, strings shown up to `string_size` bytes.
    std::string SyscallTrace(const std::string &calls, const std::vector<std::string> &args, int *exit_code,
                             int string_size = 64) {
        const std::vector<std::string> strace{"/usr/bin/strace",
                                              "-f",
                                              "-qq",
                                              "-e",
                                              "trace=" + calls,
                                              "-e",
                                              "signal=none",
                                              "-s",
                                              std::to_string(string_size),
                                              "-o",
                                              "/tmp/progress.trace"};
        std::vector<std::string> argv{std::string(kPatchDir) + "/updater"};
        argv.insert(argv.end(), args.begin(), args.end());
        const appliance::RunResult r = RunUpdater(strace, argv, TracedRunOptions());
        app_->PumpCaptures(50);
        *exit_code = r.exit_code;
        return File("/tmp/progress.trace");
    }

    // Runs the updater under strace and returns every progress record it wrote, in order
    // ("A:0", "A:10", ...: letter and value without the filler).
    std::vector<std::string> ProgressTrail(const std::vector<std::string> &args, int *exit_code) {
        static const std::regex record(R"re(write\(\d+, "([APCR]:-?\d+):      ", \d+\))re");
        std::vector<std::string> trail;
        const std::string trace = WriteTrace(args, exit_code);
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), record); it != std::sregex_iterator();
             ++it)
            trail.push_back((*it)[1]);
        return trail;
    }

    // Opens a pipe that catches every progress record written from now on, in order,
    // until ProgressPipeRecords reads it. The records reach it through the report
    // writer's test tap, which the code under test must switch on in its own process
    // with UpdateProgressTapForTest(ProgressTapFd()). (The progress file itself stays a
    // regular file: the writer replaces anything else found at its name.)
    void OpenProgressPipe() {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
        progress_pipe_.reset(fds[0]);
        progress_tap_.reset(fds[1]);
        ASSERT_EQ(::fcntl(progress_pipe_.get(), F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    }
    int ProgressTapFd() const { return progress_tap_.get(); }
    // The records that arrived in the pipe since the last call, letter and value without
    // the filler ("C:0", "C:35"). Bytes that do not form a whole record come last, as
    // "unreadable: <bytes>".
    std::vector<std::string> ProgressPipeRecords() {
        static const std::regex record(R"re(^([APCR]:-?\d+):      )re");
        std::string stream;
        char buf[4096];
        for (ssize_t n; (n = vlibc::ReadRetry(progress_pipe_.get(), buf, sizeof buf)) > 0;)
            stream.append(buf, static_cast<size_t>(n));
        std::vector<std::string> out;
        std::smatch m;
        while (std::regex_search(stream, m, record)) {
            out.push_back(m[1]);
            stream = m.suffix();
        }
        if (!stream.empty()) out.push_back("unreadable: " + stream);
        return out;
    }

    // Runs fn inside the appliance, in a forked child of this test that joined its
    // namespaces (library functions called directly at the fixed appliance paths), and
    // collects what it logged. fn's return value is the exit code.
    appliance::RunResult Call(const std::function<int()> &fn) {
        appliance::RunResult r = app_->RunFunction(fn);
        app_->PumpCaptures(20);
        return r;
    }

    std::string File(const std::string &path) const {
        std::string text;
        if (!app_->ReadFile(path, &text)) return "(missing)";
        return text;
    }
    std::string Progress() const { return File("/tmp/update.progress"); }
    std::string UpdateLog() const { return File("/var/log/vexaupdate.log"); }
    std::string ExtraMessage() const { return File("/tmp/update.message"); }
    // Whether the appliance's mount table lists `mount_point`. Each fails when the table
    // cannot be read, so neither can pass for want of a table.
    ::testing::AssertionResult Mounted(const std::string &mount_point) {
        return MountState(mount_point, true);
    }
    ::testing::AssertionResult NotMounted(const std::string &mount_point) {
        return MountState(mount_point, false);
    }
    ::testing::AssertionResult MountState(const std::string &mount_point, bool want_mounted) {
        const appliance::RunResult r = app_->Run({"/bin/cat", "/proc/mounts"});
        if (!r.ok()) return ::testing::AssertionFailure() << "cannot read /proc/mounts: " << r.Describe();
        const bool mounted = r.out.find(" " + mount_point + " ") != std::string::npos;
        ::testing::AssertionResult result =
            mounted == want_mounted ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
        return result << mount_point << (mounted ? " is mounted:\n" : " is not mounted:\n") << r.out;
    }
    // Every entry of a boot or factory partition, one line each in path order:
    //   "/zImage 100644 8192 1234567890"  (path, type and mode in octal, size, CRC-32 of the
    //   content; of the target's name for a symbolic link; "-" for a folder)
    // Two listings are equal exactly when no file was added, removed, changed in content or
    // mode. Read inside the appliance from a private read-only mount of the partition, or,
    // while the partition is mounted at /tmp/bootmnt (unlocked, or left so by a killed
    // run), from there. "(error ...)" when it cannot be read.
    std::string PartitionListing(appliance::Partition partition) {
        const char *device =
            partition == appliance::Partition::kFactory ? "/dev/vexaboot1" : "/dev/vexaboot2";
        const appliance::RunResult r = app_->RunFunction([device] {
            static std::string root = "/tmp/p";
            std::string mounts;
            if (FILE *m = std::fopen("/proc/mounts", "re")) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, m)) > 0) mounts.append(buf, n);
                std::fclose(m);
            }
            // Otherwise a private mount table: the tmpfs and the partition's mount vanish with
            // this child.
            if (mounts.find(std::string(device) + " /tmp/bootmnt ") != std::string::npos) {
                root = "/tmp/bootmnt";
            } else if (::unshare(CLONE_NEWNS) != 0 ||
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       ::mount("listing", "/tmp", "tmpfs", 0, nullptr) != 0 || ::mkdir("/tmp/p", 0700) != 0 ||
                       ::mount(device, "/tmp/p", "ext2", MS_RDONLY | MS_SILENT, nullptr) != 0) {
                return 2;
            }
            static std::vector<std::string> lines;
            auto add = [](const char *path, const struct stat *st, int, struct FTW *) {
                if (std::string(path) == root) return 0;
                std::string sum = "-";
                std::string data;
                if (S_ISLNK(st->st_mode)) {
                    char target[4096];
                    const ssize_t n = ::readlink(path, target, sizeof target);
                    if (n > 0) data.assign(target, static_cast<size_t>(n));
                } else if (S_ISREG(st->st_mode)) {
                    FILE *f = std::fopen(path, "rbe");
                    if (!f) return 1;
                    char buf[65536];
                    size_t n;
                    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
                    std::fclose(f);
                }
                if (!S_ISDIR(st->st_mode)) {
                    vexa_tools::Crc32Iso crc;
                    crc.Update(reinterpret_cast<const unsigned char *>(data.data()), data.size());
                    sum = std::to_string(crc.Value());
                }
                char mode[16];
                std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st->st_mode));
                lines.push_back(std::string(path + root.size()) + " " + mode + " " +
                                std::to_string(S_ISDIR(st->st_mode) ? 0 : st->st_size) + " " + sum);
                return 0;
            };
            if (::nftw(root.c_str(), add, 16, FTW_PHYS) != 0) return 3;
            std::sort(lines.begin(), lines.end());
            for (const std::string &l : lines) std::printf("%s\n", l.c_str());
            return 0;
        });
        return r.ok() ? r.out : "(error " + r.Describe() + ")";
    }

    bool Exists(const std::string &path) const { return ::access(app_->HostPath(path).c_str(), F_OK) == 0; }
    // Takes a file of the appliance away.
    void Remove(const std::string &path) { ASSERT_EQ(::unlink(app_->HostPath(path).c_str()), 0) << path; }

    // A user other than root, who owns what a test plants in the appliance.
    static constexpr uid_t kOtherUser = 1000;
    // Plants a symbolic link at `path` inside the appliance, owned by another user.
    void Plant(const std::string &path, const std::string &target) {
        const std::string host = app_->HostPath(path);
        ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host << ": " << std::strerror(errno);
        ASSERT_EQ(::lchown(host.c_str(), kOtherUser, kOtherUser), 0) << host;
    }
    bool IsLink(const std::string &path) const {
        struct stat st;
        return ::lstat(app_->HostPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    // The updater's syslog lines at `priority` with their "<module>:<line> " prefix removed.
    std::vector<std::string> Lines(int priority = 3) {
        static const std::regex prefix("^[a-z_]+:[0-9]+ ");
        std::vector<std::string> out;
        for (const appliance::SyslogLine &l : app_->syslog()) {
            if (l.priority != priority) continue;
            std::string text = l.text;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            std::smatch m;
            if (std::regex_search(text, m, prefix)) out.push_back(m.suffix());
        }
        return out;
    }
    // Every line logged at `priority`, as logged (only a trailing newline removed): also
    // the lines that carry no module prefix ("Wait fail") or another one ("boot_unlock(40): ").
    std::vector<std::string> Messages(int priority = 3) {
        std::vector<std::string> out;
        for (const appliance::SyslogLine &l : app_->syslog()) {
            if (l.priority != priority) continue;
            std::string text = l.text;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            out.push_back(text);
        }
        return out;
    }
    // True when a message (Messages) matches the regular expression `pattern` as a whole.
    ::testing::AssertionResult MessageMatching(const std::string &pattern, int priority = 3) {
        const std::regex re(pattern);
        const std::vector<std::string> lines = Messages(priority);
        for (const std::string &l : lines)
            if (std::regex_match(l, re)) return ::testing::AssertionSuccess();
        return NotFound("/" + pattern + "/", lines);
    }

    // True when a line reads exactly `text` (after the module and line).
    ::testing::AssertionResult Logged(const std::string &text, int priority = 3) {
        const std::vector<std::string> lines = Lines(priority);
        for (const std::string &l : lines)
            if (l == text) return ::testing::AssertionSuccess();
        return NotFound("\"" + text + "\"", lines);
    }
    // True when a line matches the regular expression `pattern` as a whole.
    ::testing::AssertionResult LoggedMatching(const std::string &pattern, int priority = 3) {
        const std::regex re(pattern);
        const std::vector<std::string> lines = Lines(priority);
        for (const std::string &l : lines)
            if (std::regex_match(l, re)) return ::testing::AssertionSuccess();
        return NotFound("/" + pattern + "/", lines);
    }
    // True when a line's whole text (without its trailing line feed) matches the regular
    // expression `pattern`, whatever its prefix: for lines that do not begin with a
    // module and line.
    ::testing::AssertionResult LoggedVerbatim(const std::string &pattern, int priority = 3) {
        const std::regex re(pattern);
        std::vector<std::string> lines;
        for (const appliance::SyslogLine &l : app_->syslog()) {
            if (l.priority != priority) continue;
            std::string text = l.text;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (std::regex_match(text, re)) return ::testing::AssertionSuccess();
            lines.push_back(text);
        }
        return NotFound("/" + pattern + "/", lines);
    }
    static ::testing::AssertionResult NotFound(const std::string &what,
                                               const std::vector<std::string> &lines) {
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << "no line " << what << " among " << lines.size() << ":";
        for (const std::string &l : lines) r << "\n  " << l;
        return r;
    }

    std::unique_ptr<appliance::Appliance> app_;
    vlibc::UniqueFd progress_pipe_;     // read end of OpenProgressPipe's pipe
    vlibc::UniqueFd progress_tap_;      // its write end, for UpdateProgressTapForTest
    bool valgrind_ = ValgrindWanted();  // whether updater runs are wrapped in valgrind
    int valgrind_runs_ = 0;             // wrapped runs in this test
    int valgrind_processes_ = 0;        // processes whose report valgrind finished
};

// A progress record as the updater writes it: "%c:%d:      " cut to 15 characters.
inline std::string ProgressRecord(char letter, int value) {
    return (std::string(1, letter) + ":" + std::to_string(value) + ":      ").substr(0, 15);
}

// The extra message file as the update writes it.
inline std::string ExtraMessageFile(const std::string &text) { return "extramsg=\"" + text + "\"\n"; }

// How a run that passed the analysis ends: the boot images are installed and verified,
// the BIOS step finds nothing to apply in the default patch, the system archive is staged
// (not with -g or -r), the images are copied for a system migration, the configuration
// migrations run (not on a network install; their result is only logged) and the update
// is done: result 0 and this line in the system log and the update log.
inline constexpr const char *kUpdateDone = "Congratulation!! The update has been completed!!";
// The progress records of the boot partition stage when no BIOS image is placed.
inline const std::vector<std::string> kBootStageTrail{"P:0",  "P:10", "P:30", "P:40",
                                                      "P:60", "P:70", "P:80", "P:100"};
// The records after it to the end: with the archive staged (its decompression's records
// folded away, vos_test::FoldDecompressionRecords), and without (-g, -r).
inline const std::vector<std::string> kStagedEndTrail{"C:0", "C:70", "C:100", "R:0", "R:0"};
inline const std::vector<std::string> kUnstagedEndTrail{"C:0", "C:100", "R:0", "R:0"};

// A board whose BIOS step fails: revision "r2", while the default patch carries no
// "bios_r2.ROM". A run that passed the analysis then installs and verifies the boot
// images, locks, fails with code 21 in stage P after P:80 (kBiosFailureTrail) and rolls
// the boot images back (not with -g).
inline Installed WithFailingBios(Installed installed = {}) {
    installed.hw_revision = "r2\n";
    return installed;
}
inline constexpr int kBiosFailureCode = 21;
inline constexpr const char *kBiosFailure = "fail to upgrade BIOS";
inline const std::vector<std::string> kBiosFailureTrail{"P:0",  "P:10", "P:30", "P:40",
                                                        "P:60", "P:70", "P:80", "P:-21"};

}  // namespace updater_e2e
