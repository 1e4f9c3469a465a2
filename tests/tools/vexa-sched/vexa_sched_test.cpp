// vexa-sched as the people who look after appliances use it: the installed program run
// inside a virtual appliance with tasks of both backends.
#include <regex>
#include <string>

#include "tests/sched/sched_appliance.h"
#include "tests/tools/vexa-sched/vexa_sched_fixture.h"

namespace {

using sched_test::Section;

// Drives the installed vexa-sched command by command and checks its exit code, stdout and stderr
// against exact text or patterns. SetUp fills both backends through StoreTasks before each test,
// and the tests about running and unreadable tasks then rewrite the task store for their own
// cases. Expected times are literal where --now or the task fixes them, and patterns where they
// depend on the clock. Exit codes are told apart throughout: 1 for a task that is missing or
// unreadable, 2 for wrong usage, 3 for a run that did not succeed.
class VexaSchedTest : public vexa_sched_test::VexaSchedProgramTest {
protected:
    void SetUp() override {
        VexaSchedProgramTest::SetUp();
        // The base SetUp may have skipped the test, and storing tasks must not go on after that.
        if (IsSkipped()) return;
        StoreTasks("Exit three");
    }
};

TEST_F(VexaSchedTest, ListShowsEveryBackendsTasksById) {
    const appliance::RunResult r = Sched({"list"});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // The list is asked for without --now, so the next times of the repeating tasks move with the
    // clock and only their shape can be checked.
    const std::string when = R"(\d{4}-\d\d-\d\d \d\d:\d\d)";
    const std::regex want(
        "2\tvexaschedule\tenabled\tN/A\tOld job\n"
        "3\tvexaschedule\tenabled\t" +
        when +
        "\tExit three\n"
        "5\tvexaschedule\tdisabled\t2099-01-02 06:30\tTask 5\n"
        "70620730\tvexaautopower\tenabled\t" +
        when +
        "\tPowerOn task 0\n"
        "81272300\tvexaautopower\tdisabled\t" +
        when + "\tPowerOff task 0\n");
    // regex_match has to cover the whole output, so an extra row, a missing one or another order
    // fails.
    EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(VexaSchedTest, GetPrintsTheFieldsWithTheStoreKeysInTableOrder) {
    const appliance::RunResult r = Sched({"get", "3"});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // Ends right at "next trigger time=" because the value after it depends on the day of the run.
    // StoreTasks sets only the command, hour and name of task 3; the other values here are what
    // the program reports for a task stored that way.
    const std::string head =
        "id=3\nbackend=-2\ncan edit owner=1\ncan edit name=1\nlistable=1\ncan run from ui=1\ncan delete from "
        "ui=1\n"
        "can edit from ui=1\ncan run app same time=1\ncan run task same time=0\nsimple edit form=0\nowner=0\n"
        "start year=2012\nstart month=1\nstart day=1\nrun hour=8\nrun min=0\nrepeat hour=0\nlast work "
        "hour=0\n"
        "name=Exit three\nedit form=\nedit dialog=VEXA.WUI.TaskScheduler.EditDialog\napp=\napp name=\napp "
        "args=\n"
        "action=\nweek=1111111\ncmd=exit 3\nnext trigger time=";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(\nnext trigger time=\d{4}-\d\d-\d\d 08:00\nstate=enabled\ntype=daily\n$)")))
        << r.out;

    const appliance::RunResult p = Sched({"get", "70620730"});
    ASSERT_EQ(p.exit_code, 0) << p.Describe();
    EXPECT_NE(p.out.find("\napp args=poweron\n"), std::string::npos) << p.out;
    // One digit per day of the week, with the weekend at both ends: Monday to Friday are the five
    // ones in the middle.
    EXPECT_NE(p.out.find("\nweek=0111110\n"), std::string::npos) << p.out;
}

TEST_F(VexaSchedTest, NextIsComputedAtTheGivenLocalTime) {
    struct Case {
        std::vector<std::string> args;
        const char *want;
    };
    // The trigger must lie strictly after the given time: at 07:59 task 3 is due the same day, at
    // 08:00 exactly it is due the next day. The cases also put --now before and after the id, and
    // use the form with '='.
    const Case cases[] = {
        {{"next", "3", "--now", "2026-03-10 07:59"}, "2026-03-10 08:00\n"},
        {{"next", "--now", "2026-03-10 08:00", "3"}, "2026-03-11 08:00\n"},
        {{"next", "2", "--now", "2026-03-10 08:00"}, "N/A\n"},
        // Power on Monday to Friday at 07:30; 2026-03-13 is a Friday.
        {{"next", "70620730", "--now=2026-03-13 08:00"}, "2026-03-16 07:30\n"},
    };
    for (const Case &c : cases) {
        const appliance::RunResult r = Sched(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.args);
    }
}

// A run that did not succeed exits 3 and says on stderr what its status means.
TEST_F(VexaSchedTest, RunReportsTheStatusAndComment) {
    // Task 6: a command the shell cannot find. Task 7: ended by a signal.
    std::string store;
    // WriteFile replaces the file, so the stored text is read back and extended; task 3 is needed
    // again below.
    ASSERT_TRUE(app_->ReadFile("/tmp/scheduled_tasks", &store));
    ASSERT_TRUE(app_->WriteFile("/tmp/scheduled_tasks", store + Section(6, "cmd=bm8tc3VjaC1jb21tYW5k\n") +
                                                            Section(7, "cmd=a2lsbCAtVEVSTSAkJA==\n")));
    struct Case {
        const char *id;
        int exit_code;
        const char *out;
        const char *err;
    };
    // The program's own exit code does not pass on the command's: task 6 ends with 127 and task 7
    // by signal 15, yet both runs exit 3. The comment field carries the command's number, an exit
    // status with status 7 and a signal with status 6.
    const Case cases[] = {
        {"3", 3, "status=7\ncomment=3\n",
         "vexa-sched: task 3 failed: its command ended with exit status 3\n"},
        {"6", 3, "status=7\ncomment=127\n",
         "vexa-sched: task 6 failed: its command ended with exit status 127 (command not found)\n"},
        {"7", 3, "status=6\ncomment=15\n", "vexa-sched: task 7 was ended by signal 15\n"},
        {"70620730", 0, "status=3\ncomment=\n", ""},  // powering on runs nothing
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const appliance::RunResult r = Sched({"run", c.id});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
        EXPECT_EQ(r.out, c.out);
        // (the shell's own complaint about the missing command comes first)
        EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    }
}

TEST_F(VexaSchedTest, MissingAndUnreadableTasksExitOne) {
    std::string broken = Section(4);
    // 10 is the length of "run min=0\n" with its newline, so exactly that one line goes and task 4
    // lacks a field.
    broken.erase(broken.find("run min=0\n"), 10);
    // Replaces the stored tasks, leaving a whole task 2 beside the broken task 4.
    ASSERT_TRUE(app_->WriteFile("/tmp/scheduled_tasks", Section(2) + broken));
    struct Case {
        std::vector<std::string> args;
        const char *err;
    };
    const Case cases[] = {
        {{"get", "9"}, "vexa-sched: task 9 does not exist\n"},
        {{"run", "60000000"}, "vexa-sched: task 60000000 does not exist\n"},
        {{"next", "9"}, "vexa-sched: task 9 does not exist\n"},
    };
    for (const Case &c : cases) {
        const appliance::RunResult r = Sched(c.args);
        EXPECT_EQ(r.exit_code, 1) << r.Describe();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    const appliance::RunResult r = Sched({"get", "4"});
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    // The name and number inside the brackets are matched by shape only, so they may change
    // without breaking the test.
    EXPECT_TRUE(std::regex_match(
        r.err,
        std::regex(R"(vexa-sched: task 4 cannot be read \[0x2000 [a-z_]+:\d+\] \(see the system log\)\n)")))
        << r.err;
}

TEST_F(VexaSchedTest, UsageErrorsExitTwoWithTheUsage) {
    // Besides missing, extra and unknown arguments, this holds dates that fit the format but do
    // not exist. mktime would quietly turn 2026-02-30 into 2 March, so such a day must be refused
    // instead of being carried over.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"lsit"},
        {"list", "extra"},
        {"get"},
        {"get", "3x"},
        {"next", "3", "--later"},
        {"next", "3", "--now"},
        {"next", "3", "--now", "yesterday"},
        {"next", "3", "--now", "2026-13-01 00:00"},
        {"next", "3", "--now", "2026-02-30 07:59"},
        {"next", "3", "--now", "2026-04-31 00:00"},
        {"next", "3", "--now", "2027-02-29 12:00"},
        {"run", "3", "4"},
    };
    for (const auto &args : cases) {
        const appliance::RunResult r = Sched(args);
        EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args) << r.Describe();
        // The reason first, then the usage.
        EXPECT_TRUE(r.err.starts_with("vexa-sched: ")) << r.err;
        // The leading newline demands that the usage starts on a line of its own after the reason.
        EXPECT_NE(r.err.find("\nusage: vexa-sched list\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A day that exists is taken (2028 is a leap year).
    const appliance::RunResult r = Sched({"next", "3", "--now", "2028-02-29 07:59"});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    // 07:59 is still before the daily 08:00, so the answer is the leap day itself.
    EXPECT_EQ(r.out, "2028-02-29 08:00\n");
}

// Help for the program and for each command: the usage on stdout, exit 0.
TEST_F(VexaSchedTest, HelpForEveryCommandPrintsTheUsage) {
    // Help wins over the other arguments: "list --help" is not an extra argument, and "next 3
    // --help" computes nothing.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"},         {"-h"},        {"list", "--help"},      {"get", "--help"},
        {"next", "--help"}, {"run", "-h"}, {"next", "3", "--help"},
    };
    for (const auto &args : cases) {
        const appliance::RunResult r = Sched(args);
        EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(args) << r.Describe();
        // Every form gives a text with the same first line, on stdout here and not on stderr as
        // after a usage error.
        EXPECT_TRUE(r.out.starts_with("usage: vexa-sched list\n")) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
