// The dev kit's `create` lays down an installed system that the default patch updates, so
// that running the updater by hand gets past the analysis.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"
#include "tools/appliance/gtest_support.h"
#include "tools/patch/patch_builder.h"

namespace {

using vos_test::PathExists;
using vos_test::ReadTextFile;

struct Outcome {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Runs the dev kit with `args` (and `env` entries "NAME=value" added to its environment)
// and collects what it prints.
Outcome Devkit(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    Outcome o;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return o;
    const pid_t pid = fork();
    if (pid < 0) return o;
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(DEVKIT_PROGRAM_PATH));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
        o.output.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    return o;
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
            return ::testing::AssertionFailure() << "create exited " << o.exit_code << ":\n"
                                                 << o.output;
        created_ = true;
        return ::testing::AssertionSuccess();
    }

    vos_test::ScopedTempDir tmp_;
    bool created_ = false;
};

TEST_F(DevkitTest, CreateLaysDownTheDefaultInstalledSystem) {
    ASSERT_TRUE(Create({"--volume-size", "64"}));
    const std::string vexainfo = "supportraid=\"yes\"\nunique=\"vexa_x86_vs200\"\n";
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/vexainfo.conf")), vexainfo);
    EXPECT_EQ(ReadTextFile(Root("/etc/vexainfo.conf")), vexainfo);
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/VERSION")),
              "majorversion=\"4\"\nminorversion=\"1\"\nbuildphase=\"1\"\nbuildnumber=\"2900\"\n");
}

TEST_F(DevkitTest, CreateTakesTheChosenInstalledSystem) {
    ASSERT_TRUE(Create({"--no-raid", "--installed-version", "3.2", "--installed-build", "2500",
                        "--unique", "vexa_x86_other"}));
    const std::string vexainfo = "supportraid=\"no\"\nunique=\"vexa_x86_other\"\n";
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/vexainfo.conf")), vexainfo);
    EXPECT_EQ(ReadTextFile(Root("/etc/vexainfo.conf")), vexainfo);
    EXPECT_EQ(ReadTextFile(Root("/etc.defaults/VERSION")),
              "majorversion=\"3\"\nminorversion=\"2\"\nbuildphase=\"1\"\nbuildnumber=\"2500\"\n");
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

// The hand-run flow: a default patch in /volume1/upd@te and a plain run of its updater
// pass the analysis and stop at the first stage not built yet (the boot partition, P).
class DevkitRunTest : public DevkitTest {
  protected:
    void SetUp() override {
        DevkitTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(Create({"--volume-size", "256"}));
        vexa_patch::PatchSpec patch;
        patch.updaterFrom = UPDATER_PROGRAM_PATH;
        std::string error;
        ASSERT_TRUE(vexa_patch::BuildPatch(patch, Root("/volume1/upd@te"), &error)) << error;
    }
};

TEST_F(DevkitRunTest, UpdaterRunEndsAtTheFirstStageNotBuilt) {
    const Outcome o = Devkit({"run", dir(), "--progress", "--", "/volume1/upd@te/updater"});
    EXPECT_EQ(o.exit_code, 21) << o.output;
    EXPECT_NE(o.output.find("[P] failed with code 21 ("), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("\nresult 21: "), std::string::npos) << o.output;
    EXPECT_EQ(ReadTextFile(Root("/tmp/update.progress")).substr(0, 6), "P:-21:");
    const std::string syslog = ReadTextFile(dir() + "/syslog.log");
    ASSERT_NE(syslog, "") << "no syslog lines captured: the check below would prove nothing";
    EXPECT_EQ(syslog.find("fail to analyze"), std::string::npos) << syslog;
}

TEST_F(DevkitRunTest, ProgressRecordsPassTheAnalysis) {
    // LeakSanitizer cannot run under ptrace.
    std::string asan = "detect_leaks=0";
    if (const char *host = std::getenv("ASAN_OPTIONS")) asan = std::string(host) + ":" + asan;
    const Outcome o =
        Devkit({"run", dir(), "--", "/usr/bin/strace", "-f", "-qq", "-e", "trace=write,pwrite64",
                "-e", "signal=none", "-o", "/tmp/progress.trace", "/volume1/upd@te/updater"},
               {"ASAN_OPTIONS=" + asan});
    EXPECT_EQ(o.exit_code, 21) << o.output;
    static const std::regex record(R"re(write\(\d+, "([APCR]:-?\d+):)re");
    const std::string trace = ReadTextFile(Root("/tmp/progress.trace"));
    std::vector<std::string> trail;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), record);
         it != std::sregex_iterator(); ++it)
        trail.push_back((*it)[1]);
    const std::vector<std::string> expected{"A:0", "A:10", "A:100", "P:0", "P:-21"};
    EXPECT_EQ(trail, expected) << trace;
}

}  // namespace
