// The dev kit as a new user meets it: strict and helpful command lines, a `create` that
// either works or leaves nothing behind, an installed system that the default patch
// updates (so that running the updater by hand gets past the analysis), and reports that
// say what they see.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/ed25519_key.h"
#include "tests/support/progress_trail.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/appliance/gtest_support.h"
#include "tools/appliance/holder.h"
#include "tools/patch/installed_system.h"
#include "tools/patch/patch_builder.h"
#include "updater/patch_manifest.h"

namespace {

using vos_test::PathExists;
using vos_test::ReadTextFile;

struct Outcome {
    int exit_code = -1;
    std::string out, err;
    std::string output;  // both together, standard output first
};

// Waits up to 60 s until a dev kit process whose arguments begin with `args` sleeps between
// two of its polls (clock_nanosleep, system call 230): by then it has made its first poll.
bool DevkitSleeping(const std::vector<std::string> &args) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (DIR *d = opendir("/proc")) {
            bool found = false;
            while (dirent *e = readdir(d)) {
                const std::string pid = e->d_name;
                if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
                const std::string cmdline = vos_test::ReadTextFile("/proc/" + pid + "/cmdline");
                std::vector<std::string> argv;
                for (size_t at = 0; at < cmdline.size();) {
                    const size_t end = cmdline.find('\0', at);
                    argv.push_back(
                        cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
                    at = end == std::string::npos ? cmdline.size() : end + 1;
                }
                if (argv.size() <= args.size() || argv[0].find("appliance-devkit") == std::string::npos ||
                    !std::equal(args.begin(), args.end(), argv.begin() + 1))
                    continue;
                found = vos_test::ReadTextFile("/proc/" + pid + "/syscall").rfind("230 ", 0) == 0;
                if (found) break;
            }
            closedir(d);
            if (found) return true;
        }
        usleep(10000);
    }
    return false;
}

// Runs the dev kit with `args` (and `env` entries "NAME=value" added to its environment)
// and collects what it prints.
Outcome Devkit(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv{vos_test::BuildPath("tools/appliance/appliance-devkit")};
    argv.insert(argv.end(), args.begin(), args.end());
    vos_test::ProgramResult r = vos_test::RunProgram(argv, "/dev/null", env);
    return Outcome{r.status, r.out, r.err, r.out + r.err};
}

// Runs the dev kit from an empty folder of its own, which must stay empty: a word taken
// for DIR would show up there (`create --help` once built an appliance in "./--help").
class DevkitUsage : public ::testing::Test {
protected:
    Outcome InEmptyFolder(const std::vector<std::string> &args) {
        char old[4096];
        if (!getcwd(old, sizeof old) || chdir(cwd_.path().c_str()) != 0) return {};
        Outcome o = Devkit(args);
        EXPECT_EQ(chdir(old), 0);
        return o;
    }
    std::vector<std::string> CwdEntries() const {
        std::vector<std::string> found;
        if (DIR *d = opendir(cwd_.path().c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    found.push_back(e->d_name);
            closedir(d);
        }
        return found;
    }
    vos_test::ScopedTempDir cwd_;
};

// A usage error names what was wrong, then shows the usage, on standard error; status 2.
// None needs root: they are refused before anything is done.
TEST_F(DevkitUsage, ErrorsSayWhatWasWrongThenShowTheUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string said;  // the first line
        std::string usage;
    };
    const std::string top = "usage: appliance-devkit COMMAND DIR";
    const std::string create = "usage: appliance-devkit create DIR [--volume-size MIB]";
    const std::string run = "usage: appliance-devkit run DIR [--progress] [--no-shim] -- CMD";
    const Case cases[] = {
        {{}, "appliance-devkit: missing command", top},
        {{"crate", "vos"}, "appliance-devkit: unknown command 'crate'", top},
        {{"create"}, "appliance-devkit create: missing DIR", create},
        {{"create", "-vos"}, "appliance-devkit create: unknown option '-vos'", create},
        {{"create", "vos", "--colour"}, "appliance-devkit create: unknown option '--colour'", create},
        {{"create", "vos", "other"},
         "appliance-devkit create: unexpected argument 'other' (DIR is vos)",
         create},
        {{"create", "vos", "--volume-size"}, "appliance-devkit create: --volume-size wants a value", create},
        {{"create", "vos", "--file", "VERSION"},
         "appliance-devkit create: --file wants HOSTFILE=PATH, not 'VERSION'",
         create},
        {{"create", "vos", "--installed-version", "4"},
         "appliance-devkit create: --installed-version wants MAJOR.MINOR, not '4'",
         create},
        {{"run", "vos"}, "appliance-devkit run: missing '--' before the command", run},
        {{"run", "vos", "--"}, "appliance-devkit run: missing the command after '--'", run},
        {{"run", "--", "/bin/true"}, "appliance-devkit run: missing DIR", run},
        {{"run", "vos", "--fast", "--", "/bin/true"}, "appliance-devkit run: unknown option '--fast'", run},
        {{"shell", "vos", "vos2"},
         "appliance-devkit shell: unexpected argument 'vos2' (DIR is vos)",
         "usage: appliance-devkit shell DIR"},
        {{"watch"}, "appliance-devkit watch: missing DIR", "usage: appliance-devkit watch DIR"},
        {{"board", "-v", "vos"},
         "appliance-devkit board: unknown option '-v'",
         "usage: appliance-devkit board DIR"},
        {{"destroy", "--force", "vos"},
         "appliance-devkit destroy: unknown option '--force'",
         "usage: appliance-devkit destroy DIR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        const Outcome o = InEmptyFolder(c.args);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind(c.said + "\n", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("\n" + c.usage), std::string::npos) << o.err;
    }
    EXPECT_EQ(CwdEntries(), std::vector<std::string>{});
}

// --volume-size, --boot-size and --system-size are positive whole numbers of MiB whose byte count fits: 0
// and words that read as 0 would make the volume an unlimited tmpfs.
TEST_F(DevkitUsage, SizesAreStrict) {
    for (const std::string option : {"--volume-size", "--boot-size", "--system-size"}) {
        for (const char *bad : {"abc", "0", "-1", "12abc", "", " 12", "+5", "17592186044416"}) {
            SCOPED_TRACE(option + " " + bad);
            const Outcome o = InEmptyFolder({"create", "vos", option, bad});
            EXPECT_EQ(o.exit_code, 2);
            EXPECT_EQ(o.err.rfind("appliance-devkit create: " + option +
                                      " wants a positive whole number of MiB, not '" + bad + "'\n",
                                  0),
                      0u)
                << o.err;
        }
    }
    EXPECT_EQ(CwdEntries(), std::vector<std::string>{});
}

// Help, for the dev kit and for each command: the usage on standard output, status 0, and
// nothing done (no folder named after the option).
TEST_F(DevkitUsage, HelpOnStandardOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string starts;
    };
    const Case cases[] = {
        {{"--help"}, "usage: appliance-devkit COMMAND DIR"},
        {{"-h"}, "usage: appliance-devkit COMMAND DIR"},
        {{"create", "--help"}, "usage: appliance-devkit create DIR"},
        {{"create", "vos", "--bare", "-h"}, "usage: appliance-devkit create DIR"},
        {{"run", "--help"}, "usage: appliance-devkit run DIR"},
        {{"shell", "--help"}, "usage: appliance-devkit shell DIR\n"},
        {{"watch", "--help"}, "usage: appliance-devkit watch DIR\n"},
        {{"board", "--help"}, "usage: appliance-devkit board DIR\n"},
        {{"destroy", "--help"}, "usage: appliance-devkit destroy DIR\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.starts);
        const Outcome o = InEmptyFolder(c.args);
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out.rfind(c.starts, 0), 0u) << o.out;
    }
    // The list names every command.
    const Outcome o = InEmptyFolder({"--help"});
    for (const char *command : {"create", "run", "shell", "watch", "board", "destroy"})
        EXPECT_NE(o.out.find("\n  " + std::string(command) + " "), std::string::npos) << o.out;
    EXPECT_EQ(CwdEntries(), std::vector<std::string>{});
}

class DevkitTest : public ::testing::Test {
protected:
    void SetUp() override { APPLIANCE_REQUIRE_ROOT(); }
    void TearDown() override {
        if (created_) (void)Devkit({"destroy", dir()});
    }

    std::string dir() const { return tmp_.Join("vos"); }
    std::string Root(const std::string &path) const { return dir() + "/root" + path; }

    ::testing::AssertionResult Create(std::vector<std::string> options) {
        options.insert(options.begin(), {"create", dir()});
        const Outcome o = Devkit(options);
        if (o.exit_code != 0)
            return ::testing::AssertionFailure() << "create exited " << o.exit_code << ":\n" << o.output;
        created_ = true;
        return ::testing::AssertionSuccess();
    }

    // Every file of the installed system's description is there with its text and mode
    // (the network, file-sharing and name-service files included).
    void ExpectInstalled(const vexa_patch::Installed &installed, bool raid) {
        for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, raid)) {
            EXPECT_EQ(ReadTextFile(Root(f.path)), f.text) << f.path;
            struct stat st;
            ASSERT_EQ(::stat(Root(f.path).c_str(), &st), 0) << f.path;
            EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
        }
    }

    vos_test::ScopedTempDir tmp_;
    bool created_ = false;
};

TEST_F(DevkitTest, CreateLaysDownTheDefaultInstalledSystem) {
    ASSERT_TRUE(Create({"--volume-size", "64"}));
    const std::string vexainfo = "supportraid=\"yes\"\nunique=\"vexa_x86_vs200\"\n";
    EXPECT_TRUE(ReadTextFile(Root("/etc.defaults/vexainfo.conf")).starts_with(vexainfo));
    EXPECT_TRUE(ReadTextFile(Root("/etc/vexainfo.conf")).starts_with(vexainfo));
    EXPECT_NE(ReadTextFile(Root("/etc/vexainfo.conf")).find("timezone=\"Asia/Taipei\"\n"), std::string::npos);
    EXPECT_EQ(ReadTextFile(Root("/etc/sysconfig/clock")), "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n");
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/VERSION")),
              "majorversion=\"4\"\nminorversion=\"1\"\nbuildphase=\"1\"\nbuildnumber=\"2900\"\n");
    ExpectInstalled(vexa_patch::Installed{}, true);
}

TEST_F(DevkitTest, CreateTakesTheChosenInstalledSystem) {
    ASSERT_TRUE(Create({"--no-raid", "--installed-version", "3.2", "--installed-build", "2500", "--unique",
                        "vexa_x86_other"}));
    const std::string vexainfo = "supportraid=\"no\"\nunique=\"vexa_x86_other\"\n";
    EXPECT_TRUE(ReadTextFile(Root("/etc.defaults/vexainfo.conf")).starts_with(vexainfo));
    EXPECT_TRUE(ReadTextFile(Root("/etc/vexainfo.conf")).starts_with(vexainfo));
    EXPECT_NE(ReadTextFile(Root("/etc/vexainfo.conf")).find("run_ntpdate=\"yes\"\n"), std::string::npos);
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/VERSION")),
              "majorversion=\"3\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"2500\"\n");
    vexa_patch::Installed installed;
    installed.unique = "vexa_x86_other";
    installed.major = "3";
    installed.minor = "2";
    installed.build = "2500";
    ExpectInstalled(installed, false);
}

// The boot and system partitions take the sizes asked for: room for a patch with a large
// hda1.tgz (installed on the boot partition) and a large extractsize (the system partition).
TEST_F(DevkitTest, PartitionSizes) {
    ASSERT_TRUE(Create({"--boot-size", "40", "--system-size", "200"}));
    const Outcome o =
        Devkit({"run", dir(), "--", "/usr/sbin/blockdev", "--getsize64", "/dev/vexaboot2", "/dev/md0"});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.out,
              std::to_string(40 * appliance::kMiB) + "\n" + std::to_string(200 * appliance::kMiB) + "\n");
}

TEST_F(DevkitTest, BareCreateHasNoInstalledSystem) {
    ASSERT_TRUE(Create({"--bare"}));
    ASSERT_TRUE(PathExists(Root("/etc")));
    EXPECT_FALSE(PathExists(Root("/etc.defaults/vexainfo.conf")));
    EXPECT_FALSE(PathExists(Root("/etc/vexainfo.conf")));
    EXPECT_FALSE(PathExists(Root("/etc.defaults/VERSION")));
}

TEST_F(DevkitTest, FileOptionWinsOverTheInstalledSystem) {
    const std::string own = tmp_.Join("VERSION");
    ASSERT_TRUE(vos_test::WriteTextFile(own, "buildnumber=\"7\"\n"));
    ASSERT_TRUE(Create({"--file", own + "=/etc.defaults/VERSION"}));
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/VERSION")), "buildnumber=\"7\"\n");
}

TEST_F(DevkitTest, RefusesBadInstalledSystemOptions) {
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--installed-version", "4"},
          std::vector<std::string>{"--installed-version", "4.x"},
          std::vector<std::string>{"--installed-build", "29a0"},
          std::vector<std::string>{"--bare", "--unique", "vexa_x86_vs200"}}) {
        std::vector<std::string> args{"create", dir()};
        args.insert(args.end(), bad.begin(), bad.end());
        const Outcome o = Devkit(args);
        if (o.exit_code == 0) created_ = true;
        EXPECT_EQ(o.exit_code, 2) << bad[0] << " " << bad[1] << ":\n" << o.output;
        EXPECT_FALSE(PathExists(dir() + "/holder.pid")) << bad[0] << " " << bad[1];
    }
}

// Live processes whose environment carries `tag` ("NAME=value").
std::vector<std::string> ProcessesTagged(const std::string &tag) {
    std::vector<std::string> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string env = ReadTextFile(std::string("/proc/") + e->d_name + "/environ");
        if (env.find(std::string(1, '\0') + tag + '\0') == std::string::npos && env.rfind(tag + '\0', 0) != 0)
            continue;
        if (appliance::ProcessLive(static_cast<pid_t>(std::stoi(e->d_name)))) found.push_back(e->d_name);
    }
    closedir(d);
    return found;
}

// Loop devices of appliances whose creator has ended. An appliance's images are named
// "/a<creator pid>-<n>-<hex>/img/<name>.img"; the creator of a dev-kit appliance is its
// keeper, and a loop device that outlives it has been left behind.
std::set<std::string> OrphanLoops() {
    static const std::regex id(R"(^/a(\d+)-\d+-[0-9a-f]+/)");
    std::set<std::string> found;
    DIR *d = opendir("/sys/block");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        const std::string backing = ReadTextFile("/sys/block/" + name + "/loop/backing_file");
        std::smatch m;
        if (std::regex_search(backing, m, id) && !appliance::ProcessLive(static_cast<pid_t>(std::stoi(m[1]))))
            found.insert(name + " -> " + backing);
    }
    closedir(d);
    return found;
}

// A refused `create` leaves nothing running: no keeper, no holder, no loop device. DIR
// must be a folder owned by the caller that can be written; when the keeper cannot write
// its files (here a folder is in the way of holder.pid), it tears the appliance it has
// made down again.
TEST_F(DevkitTest, RefusedCreateLeavesNothingBehind) {
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> make;  // prepares DIR
        std::string said;                               // after "appliance-devkit: " and DIR
    };
    const std::string ro = tmp_.Join("ro");
    const Case cases[] = {
        {"a regular file", [](const std::string &d) { return vos_test::WriteTextFile(d, "x"); },
         " is not a folder\n"},
        {"a link to a folder",
         [this](const std::string &d) {
             return mkdir(tmp_.Join("elsewhere").c_str(), 0755) == 0 &&
                    symlink(tmp_.Join("elsewhere").c_str(), d.c_str()) == 0;
         },
         " is not a folder\n"},
        {"a folder of another user",
         [](const std::string &d) {
             return mkdir(d.c_str(), 0755) == 0 && chown(d.c_str(), 65534, 65534) == 0;
         },
         " belongs to uid 65534, not to you (uid 0)\n"},
        {"a read-only folder",
         [](const std::string &d) {
             return mkdir(d.c_str(), 0755) == 0 &&
                    mount("tmpfs", d.c_str(), "tmpfs", MS_RDONLY, "mode=0755") == 0;
         },
         ": cannot create syslog.log: Read-only file system\n"},
        {"a folder in the way of holder.pid",
         [](const std::string &d) {
             return mkdir(d.c_str(), 0755) == 0 && mkdir((d + "/holder.pid").c_str(), 0755) == 0 &&
                    vos_test::WriteTextFile(d + "/holder.pid/keep", "");
         },
         ": cannot remove the old holder.pid: Is a directory; the appliance was torn down\n"},
    };
    const std::set<std::string> loops_before = OrphanLoops();
    std::random_device rd;
    const std::string tag = "DEVKIT_TEST_TAG=" + std::to_string(rd()) + std::to_string(getpid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = tmp_.Join(std::string("vos-") + std::to_string(&c - cases));
        ASSERT_TRUE(c.make(d));
        const Outcome o = Devkit({"create", d}, {tag});
        (void)umount2(d.c_str(), MNT_DETACH);  // the read-only case's mount; EINVAL elsewhere
        if (o.exit_code == 0) (void)Devkit({"destroy", d});
        EXPECT_EQ(o.exit_code, 1) << o.output;
        EXPECT_EQ(o.err, "appliance-devkit: " + d + c.said);
        EXPECT_EQ(ProcessesTagged(tag), std::vector<std::string>{});
        std::set<std::string> left = OrphanLoops();
        for (const std::string &l : loops_before) left.erase(l);
        EXPECT_EQ(left, std::set<std::string>{});
        EXPECT_FALSE(PathExists(d + "/keeper.pid"));
        EXPECT_FALSE(PathExists(d + "/root"));
    }
}

// What the reporting commands say when there is nothing (yet) to report.
TEST_F(DevkitTest, ReportsSayWhatTheyFind) {
    ASSERT_TRUE(Create({"--bare"}));
    // Both captures exist from the start, also when nothing was logged or sent.
    EXPECT_TRUE(PathExists(dir() + "/syslog.log"));
    EXPECT_TRUE(PathExists(dir() + "/serial.log"));
    EXPECT_EQ(ReadTextFile(dir() + "/serial.log"), "");

    Outcome o = Devkit({"board", dir()});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.out, "no board-controller requests yet (none in /run/vexabios-shim/requests)\n");

    // A run starts from no record: the result of an earlier run is not this one's.
    ASSERT_TRUE(vos_test::WriteTextFile(Root("/tmp/update.progress"), "P:-21:      "));
    o = Devkit({"run", dir(), "--progress", "--", "/bin/true"});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.err, "\nno result in /tmp/update.progress: the program wrote no progress record\n");
    EXPECT_FALSE(PathExists(Root("/tmp/update.progress")));

    // watch says what it waits for, then follows the record once a run writes it.
    std::thread watch([&] { o = Devkit({"watch", dir()}); });
    const bool waited = DevkitSleeping({"watch", dir()});
    const bool wrote = vos_test::WriteTextFile(Root("/tmp/update.progress"), "R:0:      ");
    watch.join();
    ASSERT_TRUE(waited);
    ASSERT_TRUE(wrote);
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.out.rfind("waiting for an update to write /tmp/update.progress\n", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("\nresult 0: upgrade_success\n"), std::string::npos) << o.out;

    // Words after "--" are the program's, --help included.
    o = Devkit({"run", dir(), "--", "/usr/bin/printf", "%s\\n", "--help"});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_EQ(o.out, "--help\n");
}

// The hand-run flow: a default patch in /volume1/upd@te and a plain run of its updater
// pass the analysis, install the boot images, stage the system archive, run the
// configuration migrations and complete.
class DevkitRunTest : public DevkitTest {
protected:
    void SetUp() override {
        DevkitTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Create({"--volume-size", "256"}));
        vexa_patch::PatchSpec patch;
        patch.updaterFrom = vos_test::BuildPath("updater/updater");
        std::string error;
        ASSERT_TRUE(vexa_patch::BuildPatch(patch, Root("/volume1/upd@te"), &error)) << error;
    }
};

TEST_F(DevkitRunTest, UpdaterRunCompletes) {
    const Outcome o = Devkit({"run", dir(), "--progress", "--", "/volume1/upd@te/updater"});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_NE(o.output.find("\nresult 0: upgrade_success\n"), std::string::npos) << o.output;
    EXPECT_EQ(ReadTextFile(Root("/tmp/update.progress")).substr(0, 4), "R:0:");
    const std::string syslog = ReadTextFile(dir() + "/syslog.log");
    ASSERT_NE(syslog, "") << "no syslog lines captured: the check below would prove nothing";
    EXPECT_EQ(syslog.find("fail to analyze"), std::string::npos) << syslog;
}

TEST_F(DevkitRunTest, ProgressRecordsPassTheAnalysis) {
    // LeakSanitizer cannot run under ptrace.
    std::string asan = "detect_leaks=0";
    if (const char *host = std::getenv("ASAN_OPTIONS")) asan = std::string(host) + ":" + asan;
    const Outcome o =
        Devkit({"run", dir(), "--", "/usr/bin/strace", "-f", "-qq", "-e", "trace=write,pwrite64", "-e",
                "signal=none", "-o", "/tmp/progress.trace", "/volume1/upd@te/updater"},
               {"ASAN_OPTIONS=" + asan});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    static const std::regex record(R"re(write\(\d+, "([APCR]:-?\d+):)re");
    const std::string trace = ReadTextFile(Root("/tmp/progress.trace"));
    std::vector<std::string> trail;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), record); it != std::sregex_iterator();
         ++it)
        trail.push_back((*it)[1]);
    const std::vector<std::string> expected{"A:0",  "A:10", "A:100", "P:0", "P:10", "P:30",  "P:40", "P:60",
                                            "P:70", "P:80", "P:100", "C:0", "C:70", "C:100", "R:0",  "R:0"};
    EXPECT_EQ(vos_test::FoldDecompressionRecords(trail), expected) << trace;
}

// With a trusted key installed (`create --trust-key`), `run` asks the installed verifier
// first, as the front end does: a signed patch goes on to the update; a damaged one is
// refused with the verifier's status and its updater never starts.
TEST_F(DevkitTest, TrustedKeyMakesRunVerifyThePatchFirst) {
    const std::string pem = vos_test::NewEd25519PrivatePem();
    ASSERT_TRUE(vos_test::WriteTextFile(tmp_.Join("vendor.pem"), pem, 0600));
    ASSERT_TRUE(Create({"--volume-size", "256", "--trust-key", tmp_.Join("vendor.pem")}));
    patch_manifest::Key key;
    std::string error;
    ASSERT_TRUE(key.ReadPem(pem, true, &error)) << error;
    // Only the public half was installed.
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/update-keys/" + key.Id().substr(0, 16) + ".pem")),
              key.PublicPem());

    vexa_patch::PatchSpec patch;
    patch.updaterFrom = vos_test::BuildPath("updater/updater");
    patch.signKeyPem = pem;
    ASSERT_TRUE(vexa_patch::BuildPatch(patch, Root("/volume1/upd@te"), &error)) << error;
    std::string zimage = ReadTextFile(Root("/volume1/upd@te/zImage"));
    zimage[10] = static_cast<char>(zimage[10] ^ 1);
    ASSERT_TRUE(vos_test::WriteTextFile(Root("/volume1/upd@te/zImage"), zimage));
    Outcome o = Devkit({"run", dir(), "--progress", "--", "/volume1/upd@te/updater"});
    EXPECT_EQ(o.exit_code, 16) << o.output;
    EXPECT_NE(
        o.err.find("vexa-update: patch /volume1/upd@te refused (status 16): file differs from the manifest: "
                   "\"zImage\" has another SHA-256\n"),
        std::string::npos)
        << o.output;
    EXPECT_NE(o.err.find("the updater is not started"), std::string::npos) << o.output;
    EXPECT_FALSE(PathExists(Root("/tmp/update.progress"))) << "the updater ran";

    zimage[10] = static_cast<char>(zimage[10] ^ 1);
    ASSERT_TRUE(vos_test::WriteTextFile(Root("/volume1/upd@te/zImage"), zimage));
    o = Devkit({"run", dir(), "--progress", "--", "/volume1/upd@te/updater"});
    EXPECT_EQ(o.exit_code, 0) << o.output;
    EXPECT_NE(
        o.out.find("vexa-update: patch /volume1/upd@te is good: 10 files match the manifest; signed by the "
                   "trusted key " +
                   key.Id().substr(0, 16) + ".pem\n"),
        std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("\nresult 0: upgrade_success\n"), std::string::npos) << o.output;
}

}  // namespace
