// The task scheduler's plugins around an edit and a failed create, inside a virtual
// appliance with plugin programs of its own.
#include "sched/sched_task_plugin.h"

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "corelib/err.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"
#include "tests/sched/sched_appliance.h"

namespace {

using sched_test::Section;

// A plugin that answers the version question with `version` and records its environment
// in /tmp/plugin.<tag>.<phase> when run. `hang` makes it sleep instead of finishing.
appliance::FileEntry Plugin(const std::string &path, const std::string &tag, const std::string &version,
                            bool hang = false) {
    // The version question is answered before anything is recorded, so asking it leaves no file
    // behind. In a real run "${1#--}" strips the dashes from the argument, so "--pre" writes
    // /tmp/plugin.<tag>.pre. The quotes round the version keep its blanks.
    std::string script =
        "#!/bin/sh\n"
        "if [ \"$1\" = --sdk-mod-ver ]; then echo '" +
        version +
        "'; exit 0; fi\n"
        "env > /tmp/plugin." +
        tag + ".\"${1#--}\"\n";
    // Comes after the env line, so even a hanging plugin leaves its record. exec puts sleep in the
    // shell's own process, so stopping that process stops the sleep and no child is left over.
    if (hang) script += "exec sleep 30\n";
    script += "exit 7\n";  // a plugin's own failure is not reported
    return appliance::File(path, script, 0755);
}

class TaskPluginTest : public sched_test::SchedApplianceTest {
protected:
    // Builds the whole appliance for one test: the usual directories, the foreign crontab, a store
    // with task 1 and the given plugins. It hides the base class's Start, which is why the call at
    // the end names the class.
    void Start(std::vector<appliance::FileEntry> plugins) {
        appliance::Description desc;
        desc.files = {appliance::File("/usr/vexa/etc/.keep", ""), appliance::File("/var/run/.keep", ""),
                      appliance::File("/etc/crontab", sched_test::kForeignLines),
                      appliance::File("/tmp/scheduled_tasks", Section(1, "week=0101010\n"))};
        for (auto &p : plugins) desc.files.push_back(std::move(p));
        UpdaterApplianceTest::Start(desc, std::nullopt);
    }
    // Skips SchedApplianceTest::SetUp on purpose, as that one would start an appliance without the
    // test's plugins.
    void SetUp() override {
        UpdaterApplianceTest::SetUp();  // no appliance yet: each test starts its own
    }

    // The environment a plugin recorded, as a map; empty when it did not run.
    std::map<std::string, std::string> Env(const std::string &tag, const std::string &phase) {
        std::map<std::string, std::string> env;
        std::string text;
        // A plugin that ran has at least PATH in its record, so an empty map can be read as "did
        // not run".
        if (!app_->ReadFile("/tmp/plugin." + tag + "." + phase, &text)) return env;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            // Splits at the first "=", so a value may contain more of them. A line without one is
            // passed over.
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        // What the shell adds of its own.
        for (const char *own : {"PWD", "SHLVL", "_", "OLDPWD"}) env.erase(own);
        return env;
    }

    // Renames task 1 to `name` through VEXASchedTaskSave; prints the result and the seconds taken.
    std::string EditTaskOne(const std::string &name) {
        return Inside([name] {
            VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
            if (t == nullptr || VEXASchedTaskLoad(1, t) != 0) return 1;
            (void)VEXASchedTaskSetName(t, name.c_str());
            (void)VEXASchedTaskSetRunHour(t, 5);
            // The steady clock is not moved by changes of the system time. Loading and the setters
            // stay outside the measured span, which covers the save with its plugins.
            const auto start = std::chrono::steady_clock::now();
            const int r = VEXASchedTaskSave(t);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The function's findings come back to the test as its stdout, here as "0 4021" for a
            // save that worked and took 4,021 ms.
            std::printf("%d %lld", r, static_cast<long long>(took.count()));
            VEXASchedTaskFree(t);
            return 0;
        });
    }
};

TEST_F(TaskPluginTest, OnlyPluginsOfTheModulesVersionRunAndSeeTheOldAndNewTask) {
    // The two that must run answer "1.0", one with blanks around it. Refused are a higher minor
    // number, another major number and a bare "1". "inner" has the right version but sits in a
    // subdirectory, and "other" belongs to the create event.
    Start({Plugin("/usr/libexec/task_edit/good", "good", "1.0"),
           Plugin("/usr/local/libexec/task_edit/local", "local", " 1.0 "),
           Plugin("/usr/libexec/task_edit/newer", "newer", "1.1"),
           Plugin("/usr/libexec/task_edit/major", "major", "2.0"),
           Plugin("/usr/libexec/task_edit/bare", "bare", "1"),
           Plugin("/usr/libexec/task_edit/sub/inner", "inner", "1.0"),
           Plugin("/usr/libexec/task_create/other", "other", "1.0")});
    // Longer than the name field keeps: the plugin is shown the first 31 characters.
    const std::string forty = "A task name of exactly forty characters!";
    ASSERT_EQ(forty.size(), 40u);
    const std::string out = EditTaskOne(forty);
    EXPECT_EQ(out.substr(0, 2), "0 ") << out;

    for (const char *tag : {"newer", "major", "bare", "inner", "other"}) {
        EXPECT_TRUE(Env(tag, "pre").empty()) << tag;
        EXPECT_TRUE(Env(tag, "post").empty()) << tag;
    }
    EXPECT_FALSE(Env("local", "pre").empty());
    EXPECT_FALSE(Env("local", "post").empty());

    const std::map<std::string, std::string> pre = Env("good", "pre");
    // The old and new task come as ORG_ and NEW_ pairs. Only the name and the hour differ, 1 from
    // the stored section and 5 from EditTaskOne; the year, month and day come from the defaults,
    // as the section has no start date.
    const std::map<std::string, std::string> want = {
        {"PATH", "/sbin:/bin:/usr/sbin:/usr/bin:/usr/vexa/sbin:/usr/vexa/bin:/usr/local/sbin:/usr/local/bin"},
        {"RESULT", "0"},
        {"ORG_TASK_ID", "1"},
        {"NEW_TASK_ID", "1"},
        {"ORG_BACKEND", "-2"},
        {"NEW_BACKEND", "-2"},
        {"ORG_OWNER", "0"},
        {"NEW_OWNER", "0"},
        {"ORG_NAME", "Task 1"},
        {"NEW_NAME", forty.substr(0, 31)},
        {"ORG_STATE", "1"},
        {"NEW_STATE", "1"},
        {"ORG_TYPE", "1"},
        {"NEW_TYPE", "1"},
        {"ORG_APP", ""},
        {"NEW_APP", ""},
        {"ORG_YEAR", "2012"},
        {"NEW_YEAR", "2012"},
        {"ORG_MONTH", "1"},
        {"NEW_MONTH", "1"},
        {"ORG_DAY", "1"},
        {"NEW_DAY", "1"},
        {"ORG_HOUR", "1"},
        {"NEW_HOUR", "5"},
        {"ORG_MIN", "0"},
        {"NEW_MIN", "0"},
        {"ORG_REPEAT_HOUR", "0"},
        {"NEW_REPEAT_HOUR", "0"},
        {"ORG_LAST_WORK_HOUR", "0"},
        {"NEW_LAST_WORK_HOUR", "0"},
        {"ORG_WEEK", "0101010"},
        {"NEW_WEEK", "0101010"},
    };
    // Whole maps are compared, so one variable too many fails the test as surely as a wrong value.
    EXPECT_EQ(pre, want);  // nothing of the caller's environment (TZ) reaches the plugin
    std::map<std::string, std::string> post = Env("good", "post");
    EXPECT_EQ(post["RESULT"], "0");
    EXPECT_EQ(post["NEW_HOUR"], "5");
}

TEST_F(TaskPluginTest, AHangingPluginIsStoppedAfterTwoSecondsAndTheNextOneStillRuns) {
    // The hanging plugin and the next one lie in different plugin directories, so the second runs
    // only if the search goes on after a timeout.
    Start({Plugin("/usr/libexec/task_edit/a_hang", "hang", "1.0", true),
           Plugin("/usr/local/libexec/task_edit/z_after", "after", "1.0")});
    const std::string out = EditTaskOne("renamed");
    long long ms = -1;
    int r = -1;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %lld", &r, &ms), 2) << out;
    EXPECT_EQ(r, 0);
    // Two seconds in the pre phase and two in the post phase make 4,000 ms. The upper bound lies
    // far below the plugin's 30-second sleep, so waiting for it to finish would fail.
    EXPECT_GE(ms, 4000);  // two phases, each waiting out the limit once
    EXPECT_LT(ms, 9000);
    EXPECT_FALSE(Env("hang", "pre").empty());
    EXPECT_EQ(Env("after", "post")["NEW_NAME"], "renamed");
    EXPECT_TRUE(
        LoggedMatching(R"(Fail to execute service plugin script \(/usr/libexec/task_edit/a_hang 4\) .*)"));
    EXPECT_TRUE(
        LoggedMatching(R"(Fail to execute service plugin script \(/usr/libexec/task_edit/a_hang 5\) .*)"));
    EXPECT_EQ(File("/tmp/scheduled_tasks").find("name=renamed\n") != std::string::npos, true);
}

TEST_F(TaskPluginTest, ACreateThatNoBackendTakesIsReportedToThePostPlugins) {
    Start({Plugin("/usr/libexec/task_create/watch", "watch", "1.0"),
           Plugin("/usr/libexec/task_edit/edit", "edit", "1.0")});
    const std::string out = Inside([] {
        VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
        if (t == nullptr) return 1;
        (void)VEXASchedTaskSetBackend(t, -7);
        (void)VEXASchedTaskSetName(t, "orphan");
        // Cleared so that the code printed below is the one VEXASchedTaskCreate leaves.
        VLIBCErrSetCode(0);
        const int r = VEXASchedTaskCreate(t);
        // The error code is printed right after the create, before VEXASchedTaskFree gets a chance
        // to change it.
        std::printf("%d 0x%04X", r, VLIBCErrGet());
        VEXASchedTaskFree(t);
        return 0;
    });
    EXPECT_EQ(out, "-1 0x2000");  // the plugins do not change the caller's error record
    // No pre phase is run for this create; the post phase alone hears of it, with RESULT -1.
    EXPECT_TRUE(Env("watch", "pre").empty());
    std::map<std::string, std::string> post = Env("watch", "post");
    EXPECT_EQ(post["RESULT"], "-1");
    EXPECT_EQ(post["NEW_NAME"], "orphan");
    EXPECT_EQ(post["NEW_BACKEND"], "-7");
    // rfind with position 0 can match only at the start, so this tests for a prefix. A create has
    // no old task, hence no ORG_ variables.
    for (const auto &[key, value] : post) EXPECT_NE(key.rfind("ORG_", 0), 0u) << key;
    EXPECT_TRUE(Env("edit", "post").empty());
    EXPECT_TRUE(Logged("No create backend (-7) is found for task [-1] "));
}

TEST_F(TaskPluginTest, WithoutPluginDirectoriesAnEditStillWorks) {
    // No plugin is given, so neither task_edit directory is created by the description.
    Start({});
    EXPECT_EQ(EditTaskOne("plain").substr(0, 2), "0 ");
    EXPECT_NE(File("/tmp/scheduled_tasks").find("name=plain\n"), std::string::npos);
}

TEST(TaskPluginArgs, PrepareNeedsATaskAndAnEvent) {
    // Zeroed, so "initialized" is 0 from the start and must still be 0 after the three refused
    // calls.
    VEXA_SCHED_TASK_PLUGIN rec{};
    VEXA_SCHED_TASK task{};
    EXPECT_EQ(VEXASchedTaskPluginPrepare(&rec, "task_edit", nullptr, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskPluginPrepare(&rec, nullptr, &task, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskPluginPrepare(nullptr, "task_edit", &task, nullptr), -1);
    EXPECT_EQ(rec.plugin.initialized, 0);
    // Run relies on a successful Prepare and refuses a record that never had one.
    EXPECT_EQ(VEXASchedTaskPluginRun(VEXA_PLUGIN_PRE, &rec), -1);  // not prepared
    EXPECT_EQ(VEXAPluginAction(3, &rec.plugin), -1);               // not a phase
    EXPECT_EQ(VEXASchedTaskPluginRelease(nullptr), -1);
}

}  // namespace
