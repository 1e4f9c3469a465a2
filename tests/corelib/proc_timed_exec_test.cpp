/*
 * Runs short shell scripts through VLIBCProcTimedExecWithEnv, which takes a limit in seconds, a
 * program and an argument list ended by a null pointer. The call gives back the child's exit
 * status, or -1 with a code that VLIBCErrGet reads; cases that check the code set it to 0 first,
 * so that an old one cannot pass for a new one. What the child saw or did comes back through files
 * in the test's directory, and elapsed time tells a return at the child's end from one at the
 * limit. Several tests change state of the whole process (environment, signal handling, signal
 * mask, descriptor limit) and put it back before they end.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/proc_timed_exec.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/text_cat.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// bounds.
double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

class TimedExecTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so fixed names such as "out" or "ran" do
    // not meet files of another test.
    ScopedTempDir dir_;
};

TEST_F(TimedExecTest, InvalidArgumentsFailWith0D00) {
    struct Case {
        const char *name;
        unsigned seconds;
        const char *prog;
    };
    // A limit of 0 is refused; it does not mean "no limit".
    const Case cases[] = {
        {"zero limit", 0, "/bin/true"},
        {"null program", 5, nullptr},
        {"empty program", 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCProcTimedExecWithEnv(c.seconds, c.prog, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    }
}

TEST_F(TimedExecTest, ResultIsTheExitStatus) {
    struct Case {
        const char *script;
        int result;
    };
    // 255 is the largest status an exit can report, and it must come back as 255, not as -1.
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        const auto t0 = Clock::now();
        EXPECT_EQ(VLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", c.script, nullptr), c.result);
        EXPECT_LT(SecondsSince(t0), 1.0);  // returns when the child ends, not at the limit
    }
    // A program that cannot be started also gives 255, so the result alone does not tell it from a
    // program that ran and exited with 255.
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(5, dir_.Join("missing").c_str(), nullptr), 255);
}

TEST_F(TimedExecTest, ChildKilledBySignalGivesMinusOneAnd2A00) {
    VLIBCErrSetCode(0);
    // The shell kills itself, so there is no exit status to hand on; that is why the result is -1
    // and not some number made from the signal.
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2A00);
}

TEST_F(TimedExecTest, ChildKeepsEnvironmentAndGetsRootDirDevNullAndOwnSession) {
    ASSERT_EQ(::setenv("VOS_TEST_VALUE", "inherited", 1), 0);
    // The script writes five fields: the inherited variable, the working directory, the targets of
    // descriptors 0 and 2, and 1 if the shell leads its own session. Field 6 of /proc/PID/stat is
    // the session id, which equals the pid only for a session leader. It uses $$ and not "self",
    // because readlink and cut are processes of their own.
    const char *script =
        "echo \"$VOS_TEST_VALUE $(pwd) $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/2)"
        " $(( $(cut -d' ' -f6 /proc/$$/stat) == $$ ))\" > \"$1\"/out";
    // The argument "sh" after the script becomes $0, which makes the directory $1. The path has to
    // be absolute, as the child runs in the root directory.
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", script, "sh", dir_.path().c_str(), nullptr), 0);
    ::unsetenv("VOS_TEST_VALUE");
    EXPECT_EQ(ReadTextFile(dir_.Join("out")), "inherited / /dev/null /dev/null 1\n");
}

TEST_F(TimedExecTest, HungChildIsKilledAtTheLimitAndCollected) {
    const std::string pid_file = dir_.Join("pid");
    // With exec, sleep takes over the shell's pid, so the file names the very process that has to
    // be killed at the limit.
    const std::string script = "echo $$ > " + pid_file + "; exec sleep 30";
    VLIBCErrSetCode(0);
    const auto t0 = Clock::now();
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c", script.c_str(), nullptr), -1);
    const double took = SecondsSince(t0);
    EXPECT_EQ(VLIBCErrGet(), 0x2E00);
    EXPECT_GE(took, 0.95);
    // Well under the 30 s of the sleep: the call must not wait for the child to end by itself.
    EXPECT_LT(took, 2.0);

    const pid_t pid = std::atoi(ReadTextFile(pid_file).c_str());
    ASSERT_GT(pid, 0);
    // Collected: not our child any more (no zombie to wait for) and gone from /proc.
    int status = 0;
    // A result of 0 would mean that the child still runs, and its pid that it was left as a
    // zombie; -1 with ECHILD means that the call already collected it.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    struct stat st;
    EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
}

// A child that ends with less than a whole second left is not overdue.
TEST_F(TimedExecTest, ChildEndingWithUnderASecondLeftIsNotTimedOut) {
    VLIBCErrSetCode(0);
    // The child ends after about 0.6 s of a 1 s limit. The 0.4 s left are 0 when cut to whole
    // seconds, and that 0 must not be taken for an expired limit.
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c", "sleep 0.6; exit 4", nullptr), 4);
    EXPECT_EQ(VLIBCErrGet(), 0);
}

TEST_F(TimedExecTest, ThirtyOneArgumentsReachTheProgramAsThirty) {
    const std::string script = dir_.Join("args.sh");
    const std::string out = dir_.Join("out");
    // Prints each argument on a line of its own, so the file shows how many arrived and in what
    // order.
    ASSERT_TRUE(WriteTextFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + out + "\n", 0755));
    std::vector<std::string> a;
    for (int i = 1; i <= 31; ++i) a.push_back(vos_test::Cat({"a", std::to_string(i)}));
    EXPECT_EQ(VLIBCProcTimedExecWithEnv(
                  5, script.c_str(), a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(),
                  a[5].c_str(), a[6].c_str(), a[7].c_str(), a[8].c_str(), a[9].c_str(), a[10].c_str(),
                  a[11].c_str(), a[12].c_str(), a[13].c_str(), a[14].c_str(), a[15].c_str(), a[16].c_str(),
                  a[17].c_str(), a[18].c_str(), a[19].c_str(), a[20].c_str(), a[21].c_str(), a[22].c_str(),
                  a[23].c_str(), a[24].c_str(), a[25].c_str(), a[26].c_str(), a[27].c_str(), a[28].c_str(),
                  a[29].c_str(), a[30].c_str(), nullptr),
              0);
    std::string expected;
    // The expected lines are a1 to a30: a31 is dropped without an error, and the result is still
    // 0. The program's own path is not counted among the thirty.
    for (int i = 0; i < 30; ++i) expected += a[i] + "\n";
    EXPECT_EQ(ReadTextFile(out), expected);
}

// Does nothing, but has to be installed: by default SIGUSR1 would end the test program, and an
// ignored signal would not interrupt a wait.
void OnUsr1(int) {}

// Wake-ups that are not the child's end: another child of the process ending (SIGCHLD)
// and another signal interrupting the wait. Neither may end the wait early, and the other
// child is left for its owner to collect.
TEST_F(TimedExecTest, UnrelatedWakeUpsDoNotEndTheWait) {
    struct sigaction usr1 {};
    usr1.sa_handler = OnUsr1;
    sigemptyset(&usr1.sa_mask);
    usr1.sa_flags = 0;  // no SA_RESTART: select() is interrupted
    struct sigaction old_usr1 {};
    ASSERT_EQ(::sigaction(SIGUSR1, &usr1, &old_usr1), 0);

    struct Case {
        const char *name;
        bool send_usr1;
    };
    for (const Case &c :
         {Case{"another child ends", false}, Case{"another child ends after a SIGUSR1", true}}) {
        SCOPED_TRACE(c.name);
        const pid_t parent = ::getpid();
        const pid_t other = ::fork();
        ASSERT_GE(other, 0);
        // This child signals after about 150 ms, if asked to, and exits after about 200 ms, so
        // both wake-ups fall inside the 700 ms that the command runs.
        if (other == 0) {
            ::usleep(150 * 1000);
            if (c.send_usr1) (void)::kill(parent, SIGUSR1);
            ::usleep(50 * 1000);
            ::_exit(6);
        }
        VLIBCErrSetCode(0);
        const auto t0 = Clock::now();
        EXPECT_EQ(VLIBCProcTimedExecWithEnv(3, "/bin/sh", "-c", "sleep 0.7; exit 5", nullptr), 5);
        // A wait ended by either wake-up would return after about 0.2 s.
        EXPECT_GE(SecondsSince(t0), 0.65);
        EXPECT_EQ(VLIBCErrGet(), 0);
        int status = 0;
        // Getting this pid and its status 6 shows that the timed call collected its own child
        // only.
        ASSERT_EQ(vlibc::WaitPidRetry(other, &status, 0), other);
        EXPECT_EQ(WEXITSTATUS(status), 6);
    }
    ASSERT_EQ(::sigaction(SIGUSR1, &old_usr1, nullptr), 0);
}

// A caller that blocks SIGCHLD still gets the result when the child ends, and its mask
// comes back unchanged.
TEST_F(TimedExecTest, CallerBlockingSigchldIsNoTimeOut) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &old), 0);
    const auto t0 = Clock::now();
    const int r = VLIBCProcTimedExecWithEnv(3, "/bin/sh", "-c", "exit 2", nullptr);
    const double took = SecondsSince(t0);
    sigset_t now;
    // With a null set, sigprocmask changes nothing and only reports the current mask, as the call
    // left it.
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &now), 0);
    const int still_blocked = sigismember(&now, SIGCHLD);
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, &old, nullptr), 0);
    EXPECT_EQ(r, 2);
    // If the wait depended on SIGCHLD being delivered, it would last until the 3 s limit.
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(still_blocked, 1);
}

// Without its pipe the call cannot keep a time limit: it must fail with a code rather
// than run the program untimed.
TEST_F(TimedExecTest, NoPipeMeansNoRunAndAnError) {
    const std::string marker = dir_.Join("ran");
    const std::string script = "touch " + marker;
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    struct rlimit low = old_limit;
    // Only the soft limit is lowered, so the old value can be set again afterwards; a small limit
    // also keeps the loop below short.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The first failing open means that no descriptor is left for the call's pipe.
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    VLIBCErrSetCode(0);
    const int r = VLIBCProcTimedExecWithEnv(3, "/bin/sh", "-c", script.c_str(), nullptr);
    const int code = VLIBCErrGet();
    // The result and code are already saved here; the descriptors are freed before anything else
    // in the test may need one.
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(code, 0x2A00);
    ::usleep(100 * 1000);
    // The pause before this check gives a program that was started after all time to create the
    // marker.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

}  // namespace
