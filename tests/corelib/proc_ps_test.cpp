// Finding and signalling processes by name. The appliance's ps is a busybox-style one
// that takes "-I"/"-Iwww"; this machine's procps ps refuses those options. The tests
// therefore point the library at a small stand-in that accepts them and prints one line
// per process ("PID USER COMMAND LINE", full width) from procps.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/proc_ps.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

class ProcPsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string ps = dir_.Join("ps");
        ASSERT_TRUE(WriteTextFile(ps,
                                  "#!/bin/sh\n"
                                  "# stand-in for the appliance's ps -I / ps -Iwww\n"
                                  "exec /bin/ps -e -ww -o pid=,user=,args=\n",
                                  0755));
        VLIBCProcSetPsPathForTest(ps.c_str());
        marker_ = "vosmark" + std::to_string(::getpid()) + "z";
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            (void)::kill(pid, SIGKILL);
            int status;
            (void)vlibc::WaitPidRetry(pid, &status, 0);
        }
        VLIBCProcSetPsPathForTest(nullptr);
    }

    // Starts "sleep 30" under the program name `link` (a link to sleep in the test
    // directory, or deeper), so that its command line carries the name; returns once ps
    // can see that command line.
    pid_t StartSleeper(const std::string &link, bool ignore_term = false) {
        if (::access(link.c_str(), F_OK) != 0 && ::symlink("/bin/sleep", link.c_str()) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (ignore_term) ::signal(SIGTERM, SIG_IGN);  // stays ignored across exec
            ::execl(link.c_str(), link.c_str(), "30", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        children_.push_back(pid);
        const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
        for (int i = 0; i < 500; ++i) {
            if (ReadTextFile(cmdline).rfind(link, 0) == 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    // Waits for a started sleeper to end and tells which signal ended it (0: still running
    // after 2 s, -1: it exited).
    int EndingSignal(pid_t pid) {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                children_.erase(std::find(children_.begin(), children_.end(), pid));
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::string ScratchPath() const { return "/tmp/tempVLIBCPs" + std::to_string(::getpid()); }

    ScopedTempDir dir_;
    std::string marker_;
    std::vector<pid_t> children_;
};

TEST_F(ProcPsTest, NothingMatchingGivesZeroAndRemovesTheScratchFile) {
    pid_t pids[4] = {};
    EXPECT_EQ(VLIBCPs(marker_.c_str(), pids, 4), 0);
    EXPECT_NE(::access(ScratchPath().c_str(), F_OK), 0);
    EXPECT_EQ(VLIBCProcIsProcAlive(marker_.c_str()), 0);
    EXPECT_EQ(VLIBCProcIsRunning(marker_.c_str()), 0);
}

TEST_F(ProcPsTest, CountsAllMatchesButFillsOnlyUpToTheLimit) {
    std::set<pid_t> started;
    for (int i = 0; i < 5; ++i) {
        const pid_t pid = StartSleeper(dir_.Join(marker_ + "_" + std::to_string(i)));
        ASSERT_GT(pid, 0);
        started.insert(pid);
    }
    pid_t pids[3] = {0, 0, -77};
    EXPECT_EQ(VLIBCPs(marker_.c_str(), pids, 2), 5);
    EXPECT_EQ(started.count(pids[0]), 1u);
    EXPECT_EQ(started.count(pids[1]), 1u);
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_EQ(pids[2], -77);  // beyond the limit: untouched
    EXPECT_EQ(VLIBCPs(marker_.c_str(), nullptr, 0), 5);
    EXPECT_NE(::access(ScratchPath().c_str(), F_OK), 0);
    EXPECT_EQ(VLIBCProcIsProcAlive(marker_.c_str()), 1);
    EXPECT_EQ(VLIBCProcIsRunning(marker_.c_str()), 1);
}

// A command line longer than any line buffer is still one process with one pid.
TEST_F(ProcPsTest, VeryLongCommandLineCountsOnce) {
    std::string deep = dir_.path();
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    const pid_t pid = StartSleeper(deep + "/" + marker_);
    ASSERT_GT(pid, 0);
    pid_t pids[4] = {};
    EXPECT_EQ(VLIBCPs(marker_.c_str(), pids, 4), 1);
    EXPECT_EQ(pids[0], pid);
}

// A name is searched for as text; nothing in it reaches the shell as a command.
TEST_F(ProcPsTest, NamesWithShellCharactersAreSearchedNotRun) {
    const std::string ran = dir_.Join("ran");
    const std::string names[] = {
        "x'; touch " + ran + "; '",   "$(touch " + ran + ")", "`touch " + ran + "`",
        "x\"; touch " + ran + "; \"", "x; touch " + ran,      "x | touch " + ran,
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        pid_t pids[2];
        EXPECT_EQ(VLIBCPs(name.c_str(), pids, 2), 0);
        EXPECT_EQ(VLIBCProcIsProcAlive(name.c_str()), 0);
        EXPECT_EQ(VLIBCProcIsRunning(name.c_str()), 0);
        EXPECT_EQ(VLIBCProcKill(name.c_str(), 1), 0);
        EXPECT_NE(::access(ran.c_str(), F_OK), 0);
    }
    // And a process whose name holds a quote and a blank is found by that name.
    const std::string odd = marker_ + "'s job";
    const pid_t pid = StartSleeper(dir_.Join(odd));
    ASSERT_GT(pid, 0);
    pid_t pids[2] = {};
    EXPECT_EQ(VLIBCPs(odd.c_str(), pids, 2), 1);
    EXPECT_EQ(pids[0], pid);
    EXPECT_EQ(VLIBCProcIsRunning(odd.c_str()), 1);
}

// The scratch file's name is predictable; a link planted there must not be written through.
TEST_F(ProcPsTest, PlantedLinkAtTheScratchPathIsNotFollowed) {
    const std::string precious = dir_.Join("precious");
    ASSERT_TRUE(WriteTextFile(precious, "keep me\n"));
    ASSERT_EQ(::symlink(precious.c_str(), ScratchPath().c_str()), 0);
    const pid_t pid = StartSleeper(dir_.Join(marker_));
    ASSERT_GT(pid, 0);
    pid_t pids[1] = {};
    EXPECT_EQ(VLIBCPs(marker_.c_str(), pids, 1), 1);
    EXPECT_EQ(pids[0], pid);
    EXPECT_EQ(ReadTextFile(precious), "keep me\n");
    struct stat st;
    EXPECT_NE(::lstat(ScratchPath().c_str(), &st), 0);
}

TEST_F(ProcPsTest, NullNames) {
    pid_t pids[1];
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCPs(nullptr, pids, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCProcKill(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCProcIsRunning(nullptr), 0);
}

// Without force: SIGTERM first, and 100 ms later SIGKILL for whatever is still there.
TEST_F(ProcPsTest, KillTerminatesThenKillsSurvivors) {
    const pid_t polite1 = StartSleeper(dir_.Join(marker_ + "_a"));
    const pid_t polite2 = StartSleeper(dir_.Join(marker_ + "_b"));
    const pid_t stubborn = StartSleeper(dir_.Join(marker_ + "_c"), /*ignore_term=*/true);
    ASSERT_GT(polite1, 0);
    ASSERT_GT(polite2, 0);
    ASSERT_GT(stubborn, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VLIBCProcKill(marker_.c_str(), 0), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(EndingSignal(polite1), SIGTERM);
    EXPECT_EQ(EndingSignal(polite2), SIGTERM);
    EXPECT_EQ(EndingSignal(stubborn), SIGKILL);
}

TEST_F(ProcPsTest, ForcedKillUsesSigkill) {
    const pid_t a = StartSleeper(dir_.Join(marker_ + "_a"));
    const pid_t b = StartSleeper(dir_.Join(marker_ + "_b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(VLIBCProcKill(marker_.c_str(), 1), 2);
    EXPECT_EQ(EndingSignal(a), SIGKILL);
    EXPECT_EQ(EndingSignal(b), SIGKILL);
    EXPECT_EQ(VLIBCProcKill(marker_.c_str(), 1), 0);
}

}  // namespace
