/*
 * Runs real shell commands through UPDTExecute and UPDTExecuteStatus and checks what each returns.
 * The first reduces the failures tried here to -1, while the second passes the shell's exit status
 * on and keeps -1 for a shell that ended without one.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_temp_dir.h"
#include "updater/execute.h"

namespace {

struct ExecuteCase {
    const char *name;
    std::string cmd;
    int expected;
};

TEST(UpdtExecute, ResultFollowsTheShellsExitStatus) {
    const ExecuteCase cases[] = {
        {"exit 0", "exit 0", 0},
        {"a true command", "/bin/true", 0},
        {"exit 1", "exit 1", -1},
        {"exit 255", "exit 255", -1},
        {"missing program", "/nonexistent/program", -1},
        // A shell ended by a signal has no exit status; its command did not finish.
        {"killed by SIGKILL", "kill -KILL $$", -1},
        {"killed by SIGTERM", "kill -TERM $$", -1},
    };
    for (const ExecuteCase &c : cases) {
        EXPECT_EQ(UPDTExecute(c.cmd.c_str()), c.expected) << c.name;
    }
}

TEST(UpdtExecuteStatus, TheShellsExitStatusOrMinusOne) {
    // The missing program gives 127 because the shell itself does start and reports a command it
    // cannot find that way; UPDTExecute turns the same command into -1.
    const ExecuteCase cases[] = {
        {"exit 0", "exit 0", 0},
        {"exit 1", "exit 1", 1},
        {"exit 255", "exit 255", 255},
        {"missing program", "/nonexistent/program", 127},
        {"killed by SIGKILL", "kill -KILL $$", -1},
        {"killed by SIGHUP", "kill -HUP $$", -1},  // wait status 1, but no exit status
    };
    for (const ExecuteCase &c : cases) {
        EXPECT_EQ(UPDTExecuteStatus(c.cmd.c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(UPDTExecuteStatus(nullptr), -1);
}

TEST(UpdtExecute, NullCommandFailsWithoutRunningAShell) { EXPECT_EQ(UPDTExecute(nullptr), -1); }

TEST(UpdtExecute, RunsTheLineThroughTheShell) {
    vos_test::ScopedTempDir dir;
    const std::string out = dir.Join("out");
    // The redirection takes effect only if a shell parses the line, and the single quotes keep the
    // path one word.
    const std::string cmd = "echo one two > '" + out + "'";
    ASSERT_EQ(UPDTExecute(cmd.c_str()), 0);
    EXPECT_EQ(vos_test::ReadTextFile(out), "one two\n");
}

}  // namespace
