// The stop handler: a stop signal reaches the command being waited for, whichever process
// function started it and however many processes it is made of; a command started after the
// stop ends at once; with passing on turned off, commands run to their end.
//
// Every case runs in a child of the test program, which installs the handler there and
// reports what it saw through a pipe: the handler is process-wide.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "corelib/proc_exec.h"
#include "corelib/proc_stop.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;

// Waits up to 10 s for `path` to hold a whole line; the line without its line feed.
std::string WaitForLine(const std::string &path) {
    for (int i = 0; i < 1000; ++i) {
        std::string text = ReadTextFile(path);
        if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

bool ProcessGone(const std::string &pid) {
    const long n = std::strtol(pid.c_str(), nullptr, 10);
    return n > 0 && ::kill(static_cast<pid_t>(n), 0) != 0 && errno == ESRCH;
}

// "exited N", "signal N" or "failed" for a wait status (or -1) of VLIBCProcSystem.
std::string DescribeStatus(int status) {
    if (status == -1) return "failed";
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "other";
}

// Runs `body` in a child that installed the stop handler. Once `ready` holds a line, the
// test sends `sig` to that child (0: none). Returns what the body returned, or a text
// saying how the child ended otherwise.
std::string InStoppableChild(const std::function<std::string()> &body, const std::string &ready, int sig) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string out = VLIBCProcStopInstall() ? body() : "install failed";
        out += " | stop signal " + std::to_string(VLIBCProcStopSignal());
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    if (sig != 0) {
        if (WaitForLine(ready).empty()) {
            ::kill(child, SIGKILL);
        } else {
            ::kill(child, sig);
        }
    }
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) out += " | child " + DescribeStatus(status);
    return out;
}

TEST(ProcStop, SignalEndsTheCommandBeingWaitedFor) {
    struct Case {
        const char *name;
        int sig;
        std::function<std::string(const std::string &ready, const std::string &worker)> run;
        const char *expected;
    };
    // Each command writes its shell's pid when it is running; the shell of the last two
    // also starts a worker of its own and waits for it, so that only a stop of the whole
    // group ends both.
    const Case cases[] = {
        {"through the shell, SIGTERM", SIGTERM,
         [](const std::string &ready, const std::string &) {
             return DescribeStatus(VLIBCProcSystem(("echo $$ > " + ready + "; exec sleep 30").c_str()));
         },
         "signal 15 | stop signal 15"},
        // system(3) ignores SIGINT while it waits: the interrupt would be lost and the
        // command would run to its end.
        {"through the shell, SIGINT", SIGINT,
         [](const std::string &ready, const std::string &) {
             return DescribeStatus(VLIBCProcSystem(("echo $$ > " + ready + "; exec sleep 30").c_str()));
         },
         "signal 15 | stop signal 2"},
        {"executed, SIGHUP", SIGHUP,
         [](const std::string &ready, const std::string &) {
             return std::to_string(
                 VLIBCProcExec("/bin/sh", "-c", ("echo $$ > " + ready + "; exec sleep 30").c_str()));
         },
         "-1 | stop signal 1"},
        {"executed with argv, SIGTERM", SIGTERM,
         [](const std::string &ready, const std::string &) {
             const std::string script = "echo $$ > " + ready + "; exec sleep 30";
             char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                             const_cast<char *>(script.c_str()), nullptr};
             return std::to_string(VLIBCProcExecv("/bin/sh", argv, 1));
         },
         "-1 | stop signal 15"},
        {"a shell and its worker, through the shell", SIGTERM,
         [](const std::string &ready, const std::string &worker) {
             return DescribeStatus(VLIBCProcSystem(
                 ("sleep 30 & echo $! > " + worker + "; echo $$ > " + ready + "; wait").c_str()));
         },
         "signal 15 | stop signal 15"},
        {"a shell and its worker, executed", SIGTERM,
         [](const std::string &ready, const std::string &worker) {
             return std::to_string(VLIBCProcExec(
                 "/bin/sh", "-c",
                 ("sleep 30 & echo $! > " + worker + "; echo $$ > " + ready + "; wait").c_str()));
         },
         "-1 | stop signal 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::string ready = dir.path() + "/ready", worker = dir.path() + "/worker";
        // A command that ran to its end would have exited 0 after its 30 s.
        const std::string out = InStoppableChild([&] { return c.run(ready, worker); }, ready, c.sig);
        EXPECT_EQ(out, c.expected);
        EXPECT_TRUE(ProcessGone(WaitForLine(ready)));
        if (!ReadTextFile(worker).empty()) {
            std::string pid = WaitForLine(worker);
            for (int i = 0; i < 200 && !ProcessGone(pid); ++i)  // killed, then collected by init
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ProcessGone(pid)) << "the shell's worker " << pid << " still runs";
        }
    }
}

// After a stop, later commands run to their end (a step's clean-up must), with their exit
// status; passing on turned off keeps a second stop from the running command. The stop
// recorded is the first one.
TEST(ProcStop, CommandsAfterTheStopRunAndPassingOnCanBeTurnedOff) {
    ScopedTempDir dir;
    const std::string ready = dir.path() + "/ready";
    const std::string out = InStoppableChild(
        [&] {
            std::string seen =
                DescribeStatus(VLIBCProcSystem(("echo $$ > " + ready + "; exec sleep 30").c_str()));
            seen += ", then " + DescribeStatus(VLIBCProcSystem("exit 3"));
            seen += ", then " + std::to_string(VLIBCProcExec("/bin/sh", "-c", "exit 4"));
            seen += ", pending " + std::to_string(VLIBCProcStopPending());
            const bool was = VLIBCProcStopPassOn(false);
            seen += was ? ", was on" : ", was off";
            // A second stop signal while a command runs: received, not recorded, not passed on.
            seen += ", then " + DescribeStatus(VLIBCProcSystem("kill -HUP $PPID; sleep 0.2; exit 5"));
            seen += ", pending " + std::to_string(VLIBCProcStopPending());
            return seen;
        },
        ready, SIGTERM);
    EXPECT_EQ(
        out,
        "signal 15, then exited 3, then 4, pending 15, was on, then exited 5, pending 0 | stop signal 15");
}

// Without the handler nothing changes: a shell command's status as system(3) gives it, and
// no signal recorded.
TEST(ProcStop, WithoutTheHandlerCommandsRunAsBefore) {
    EXPECT_EQ(VLIBCProcStopSignal(), 0);
    EXPECT_EQ(DescribeStatus(VLIBCProcSystem("exit 5")), "exited 5");
    EXPECT_EQ(DescribeStatus(VLIBCProcSystem("kill -TERM $$")), "signal 15");
    EXPECT_EQ(VLIBCProcStopSignal(), 0);
}

}  // namespace
