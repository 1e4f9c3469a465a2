// The project's entry script refuses what it does not know before doing anything: a
// mistyped word must not start a longer job (./run test quik once ran the whole suite).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/run_program.h"

namespace {

// Starts the project's run script as a separate program and checks its exit status and both output
// streams. Words it does not accept must give status 2, an empty standard output, and a complaint
// followed by the usage on standard error. Requests for help must give status 0 with the usage on
// standard output and nothing on standard error. Both tests find the start of the usage by this
// one sentence, so the script's first usage line and this constant have to change together.
constexpr const char *kUsageFirstLine = "Project entry point: set-up, build, tests and the demo update.\n";

TEST(RunScript, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A valid first argument does not excuse an extra one: "test quick again" is refused, and the
    // message repeats the words after the command, joined by spaces. "0" is refused like "10s", so
    // a run of zero seconds cannot be asked for.
    const Case cases[] = {
        {{}, "run: no command given\n"},
        {{"tset"}, "run: unknown command 'tset'\n"},
        {{"test", "quik"}, "run: 'test' takes only 'quick' or 'valgrind' (given: quik)\n"},
        {{"test", "quick", "again"}, "run: 'test' takes only 'quick' or 'valgrind' (given: quick again)\n"},
        {{"test", "valgrind", "now"}, "run: 'test' takes only 'quick' or 'valgrind' (given: valgrind now)\n"},
        {{"build", "quick"}, "run: 'build' takes no argument (given: quick)\n"},
        {{"demo", "now"}, "run: 'demo' takes no argument (given: now)\n"},
        {{"fuzz", "10s"}, "run: 'fuzz' takes a number of seconds first (given: 10s)\n"},
        {{"fuzz", "0"}, "run: 'fuzz' takes a number of seconds first (given: 0)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{vos_test::SourcePath("run")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const vos_test::ProgramResult r = vos_test::RunProgram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The complaint first, then the usage.
        EXPECT_EQ(r.err.rfind(c.message + kUsageFirstLine, 0), 0u) << r.err;
    }
}

TEST(RunScript, HelpGoesToStandardOutput) {
    for (const char *help : {"--help", "-h", "help"}) {
        SCOPED_TRACE(help);
        const vos_test::ProgramResult r = vos_test::RunProgram({vos_test::SourcePath("run"), help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(kUsageFirstLine, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("./run test quick"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("./run fuzz [SECONDS [NAME...]]"), std::string::npos) << r.out;  // the last line
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
