#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/proc_exec.h"
#include "corelib/proc_fork.h"
#include "corelib/proc_pid_file.h"
#include "corelib/proc_timed_exec.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Waits up to 5 s for `path` to have contents.
std::string WaitForFile(const std::string &path) {
    for (int i = 0; i < 500; ++i) {
        std::string text = ReadTextFile(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void OnChld(int) {}

// Checks that the SIGCHLD action is back exactly as installed.
class SigchldActionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &original_), 0); }
    void TearDown() override { ASSERT_EQ(::sigaction(SIGCHLD, &original_, nullptr), 0); }

    void Install(void (*handler)(int), int flags) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, SIGUSR2);
        sa.sa_flags = flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &sa, &installed_), 0);
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &installed_), 0);
    }
    ::testing::AssertionResult SameAsInstalled() const {
        struct sigaction now {};
        ::sigaction(SIGCHLD, nullptr, &now);
        if (now.sa_handler != installed_.sa_handler)
            return ::testing::AssertionFailure() << "handler differs";
        if (now.sa_flags != installed_.sa_flags)
            return ::testing::AssertionFailure()
                   << "flags " << std::hex << now.sa_flags << " != " << installed_.sa_flags;
        if (sigismember(&now.sa_mask, SIGUSR2) != 1) return ::testing::AssertionFailure() << "mask lost";
        return ::testing::AssertionSuccess();
    }

    struct sigaction original_ {};
    struct sigaction installed_ {};
};

class ProcExecTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;
};

// What a child of VLIBCProcExec finds: its environment as given at exec, its working
// directory, its standard streams, its open descriptors and its session.
TEST_F(ProcExecTest, ChildGetsOnlyPathRootDirDevNullAndItsOwnSession) {
    ASSERT_EQ(::setenv("VOS_TEST_SECRET", "must-not-leak", 1), 0);
    ASSERT_EQ(::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1), 0);
    // Hold a lock, so that the lock table has an open handle the child must not keep.
    VLIBCFileLockSetDirForTest(dir_.Join("lock").c_str());
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);

    // The descriptors are read from outside the shell, by a background job, once the shell
    // has replaced itself with "sleep": any redirection the shell made for the listing
    // would otherwise show up in the listing.
    const char *script =
        "out=$1; p=$$; "
        "tr '\\0' '\\n' < /proc/$$/environ > $out/env; "
        "pwd > $out/cwd; "
        "echo $(( $(cut -d' ' -f6 /proc/$$/stat) == $$ )) > $out/session; "
        "{ sleep 0.2; cd /proc/$p/fd && for f in *; do echo \"$f $(readlink $f)\"; done > $out/fds; } & "
        "exec sleep 0.5";
    EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", script, "sh", dir_.path().c_str()), 0);
    (void)VLIBCFileUnlock(0x800);
    VLIBCFileLockSetDirForTest(nullptr);
    ::unsetenv("VOS_TEST_SECRET");

    EXPECT_EQ(ReadTextFile(dir_.Join("env")), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
    EXPECT_EQ(ReadTextFile(dir_.Join("cwd")), "/\n");
    // Descriptors the test process itself inherited without close-on-exec (a test runner's
    // log, say) may follow; none of them is a lock file.
    const std::string fds = ReadTextFile(dir_.Join("fds"));
    EXPECT_EQ(fds.rfind("0 /dev/null\n1 /dev/null\n", 0), 0u) << fds;
    EXPECT_NE(fds.find("\n2 /dev/null\n"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("lock_"), std::string::npos) << fds;
    EXPECT_EQ(ReadTextFile(dir_.Join("session")), "1\n");
}

TEST_F(ProcExecTest, ExitStatusIsTheResult) {
    for (const char *code : {"0", "1", "42", "255"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", (std::string("exit ") + code).c_str()), std::atoi(code));
    }
}

TEST_F(ProcExecTest, ProgramThatDoesNotExistGives255) {
    EXPECT_EQ(VLIBCProcExec(dir_.Join("no-such-program").c_str(), "x"), 255);
    // No path search: a bare name is not looked up in PATH.
    EXPECT_EQ(VLIBCProcExec("true"), 255);
}

TEST_F(ProcExecTest, ArgumentsEndAtTheFirstNull) {
    const std::string script = dir_.Join("count.sh");
    const std::string out = dir_.Join("out");
    ASSERT_TRUE(WriteTextFile(script, "#!/bin/sh\necho \"$# $*\" >> " + out + "\n", 0755));
    EXPECT_EQ(VLIBCProcExec(script.c_str()), 0);
    EXPECT_EQ(VLIBCProcExec(script.c_str(), "a", nullptr, "c", "d"), 0);
    EXPECT_EQ(VLIBCProcExec(script.c_str(), "a", "b c", "", "d"), 0);
    EXPECT_EQ(ReadTextFile(out), "0 \n1 a\n4 a b c  d\n");
}

TEST_F(ProcExecTest, ChildKilledBySignalGivesMinusOneAnd2A00) {
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", "kill -9 $$"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2A00);
}

TEST_F(ProcExecTest, NullProgramIsABadParameter) {
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCProcExec(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

using ProcSigchldTest = SigchldActionTest;

// With SIGCHLD set to reap automatically, the exit status would be lost (waitpid fails
// with ECHILD); the calls must still report it and put the action back as it was.
TEST_F(ProcSigchldTest, ExitStatusSurvivesAutoReapingAndActionIsRestored) {
    struct Setting {
        const char *name;
        void (*handler)(int);
        int flags;
    };
    const Setting settings[] = {
        {"handler with SA_NOCLDWAIT", OnChld, SA_NOCLDWAIT | SA_RESTART},
        {"SIG_DFL with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SIG_IGN", SIG_IGN, 0},
        {"plain handler", OnChld, SA_RESTART},
    };
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 7"),
                          nullptr};
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        Install(s.handler, s.flags);
        EXPECT_EQ(VLIBCProcExec("/bin/sh", "-c", "exit 7"), 7);
        EXPECT_TRUE(SameAsInstalled());
        EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 1), 7);
        EXPECT_TRUE(SameAsInstalled());
        EXPECT_EQ(VLIBCProcTimedExecWithEnv(5, "/bin/sh", "-c", "exit 7", nullptr), 7);
        EXPECT_TRUE(SameAsInstalled());
    }
}

TEST_F(ProcExecTest, ExecvKeepsEnvironmentAndWorkingDirectory) {
    ASSERT_EQ(::setenv("VOS_TEST_VALUE", "kept", 1), 0);
    const std::string out = dir_.Join("out");
    const std::string cmd = "echo \"$VOS_TEST_VALUE $(pwd) $(readlink /proc/$$/fd/1)\" > " + out;
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(cmd.c_str()),
                          nullptr};
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 1), 0);
    ASSERT_EQ(::chdir(old_cwd), 0);
    ::unsetenv("VOS_TEST_VALUE");
    EXPECT_EQ(ReadTextFile(out), "kept " + dir_.path() + " /dev/null\n");
}

TEST_F(ProcExecTest, ExecvResults) {
    char *const fail[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"),
                          nullptr};
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", fail, 1), 3);
    // A program that cannot be executed: the child aborts.
    const std::string missing = dir_.Join("missing");
    char *const argv[] = {const_cast<char *>("missing"), nullptr};
    EXPECT_EQ(VLIBCProcExecv(missing.c_str(), argv, 1), -1);
    EXPECT_EQ(VLIBCProcExecv(nullptr, argv, 1), -1);
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", nullptr, 1), -1);
}

TEST_F(ProcExecTest, ExecvWithoutWaitReturnsAtOnceAndLeavesTheChildToTheCaller) {
    // The child finishes only once the test lets it (or, if never let, after 20 s with
    // "late"), so a call that waited for it would come back with the output already there.
    const std::string out = dir_.Join("out");
    const std::string go = dir_.Join("go");
    const std::string cmd = "i=0; while [ ! -e " + go +
                            " ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done; " + "if [ -e " + go +
                            " ]; then echo done; else echo late; fi > " + out;
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(cmd.c_str()),
                          nullptr};
    EXPECT_EQ(VLIBCProcExecv("/bin/sh", argv, 0), 0);
    EXPECT_FALSE(vos_test::PathExists(out)) << "the call waited for the child";
    ASSERT_TRUE(WriteTextFile(go, ""));
    int status = 0;
    const pid_t pid = vlibc::WaitPidRetry(-1, &status, 0);  // the caller collects it
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadTextFile(out), "done\n");
}

TEST_F(ProcExecTest, SystemReturnsTheShellResult) {
    EXPECT_EQ(VLIBCProcSystem(nullptr), 0);
    const int r = VLIBCProcSystem("exit 3");
    ASSERT_TRUE(WIFEXITED(r));
    EXPECT_EQ(WEXITSTATUS(r), 3);
}

TEST_F(ProcExecTest, ForkGivesChildDevNullStreams) {
    const std::string out = dir_.Join("out");
    const pid_t pid = VLIBCProcFork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char target[64] = {};
        bool all_null = true;
        for (int fd = 0; fd <= 2; ++fd) {
            char link[32];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t n = ::readlink(link, target, sizeof target - 1);
            all_null = all_null && n == 9 && std::string(target, 9) == "/dev/null";
        }
        ::_exit(all_null ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The worker ends up outside the caller's children, and the call collects only its own
// intermediate child: an unrelated child the caller has is still there to be collected.
TEST_F(ProcExecTest, ForkNoWaitChildDetachesTheWorkerAndLeavesOtherChildrenAlone) {
    const pid_t unrelated = ::fork();
    ASSERT_GE(unrelated, 0);
    if (unrelated == 0) ::_exit(9);
    // Let it end first, so that "collect any child" would take it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(unrelated), &info, WEXITED | WNOWAIT), 0);

    const std::string out = dir_.Join("worker");
    const pid_t caller = ::getpid();
    const int r = VLIBCProcForkNoWaitChild();
    if (r == 0) {
        // The worker: report its parent and whether its output goes to /dev/null.
        char target[16] = {};
        (void)::readlink("/proc/self/fd/1", target, sizeof target - 1);
        const std::string text = std::to_string(::getppid() != caller) + " " + target + "\n";
        (void)WriteTextFile(out, text);
        ::_exit(0);
    }
    EXPECT_EQ(r, 1);
    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(unrelated, &status, 0), unrelated);
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_EQ(WaitForFile(out), "1 /dev/null\n");
    // Nothing else of ours is left to collect.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ProcPidAlive, ByProcessId) {
    EXPECT_EQ(VLIBCProcPidAlive(::getpid()), 1);
    EXPECT_EQ(VLIBCProcPidAlive(1), 1);
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(gone, &status, 0), gone);
    EXPECT_EQ(VLIBCProcPidAlive(gone), 0);
    // Not process ids: 0 and -1 would name process groups.
    EXPECT_EQ(VLIBCProcPidAlive(0), 0);
    EXPECT_EQ(VLIBCProcPidAlive(-1), 0);
}

TEST_F(ProcExecTest, PidFileWriteThenReadAndSignal) {
    const std::string path = dir_.Join("x.pid");
    ASSERT_EQ(VLIBCProcPidFileWrite(path.c_str()), 0);
    EXPECT_EQ(ReadTextFile(path), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(VLIBCProcPidFileRead(path.c_str()), ::getpid());
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), 0);
    EXPECT_EQ(VLIBCProcPidFileAlive(path.c_str()), 1);

    EXPECT_EQ(VLIBCProcPidFileWrite(nullptr), -1);
    EXPECT_EQ(VLIBCProcPidFileWrite(dir_.Join("no/dir/x.pid").c_str()), -1);
}

TEST_F(ProcExecTest, PidFileFailures) {
    // A process that has ended.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(gone, &status, 0), gone);

    struct Case {
        const char *name;
        const char *contents;  // null: no file
        int sig;
        int read;
        int code;
        int alive;
    };
    const std::string gone_text = std::to_string(gone) + "\n";
    const Case cases[] = {
        {"zero", "0\n", 0, 0, 0x0900, 0},
        {"empty", "", 0, -1, 0x0900, 0},
        {"not a number", "abc\n", 0, -1, 0x0900, 0},
        {"missing file", nullptr, 0, -1, 0x0900, 0},
        {"ended process", gone_text.c_str(), 0, gone, 0x8100, 0},
        {"negative signal", "1\n", -1, 1, 0x0D00, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.Join("case.pid");
        ::unlink(path.c_str());
        if (c.contents) {
            ASSERT_TRUE(WriteTextFile(path, c.contents));
        }
        EXPECT_EQ(VLIBCProcPidFileRead(path.c_str()), c.read);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), c.sig), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_EQ(VLIBCProcPidFileAlive(path.c_str()), c.alive);
    }
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
}

}  // namespace
