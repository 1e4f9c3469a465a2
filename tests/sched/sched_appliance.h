// The scheduler's appliance tests: a virtual appliance with the directories the task
// store, the crontab and the cron daemon's pid file live in, and a way to run library
// functions inside it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/updater_appliance.h"

namespace sched_test {

// A crontab line of another program, which every rewrite must keep.
inline constexpr const char *kForeignLines =
    "SHELL=/bin/sh\n"
    "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n"
    "0\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexa_smartctl --daily\n";

// One store section with every required key; `extra` lines are added as they are.
inline std::string Section(long id, const std::string &extra = "", const char *state = "enabled") {
    char head[64];
    std::snprintf(head, sizeof head, "[%ld]\nid=%ld\n", id, id);
    return std::string(head) + "name=Task " + std::to_string(id) +
           "\nrun hour=1\nrun min=0\napp=\napp name=\naction=\ncmd=dHJ1ZQ==\nstate=" + state +
           "\ntype=daily\n" + extra;
}

class SchedApplianceTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        appliance::Description desc;
        desc.files.push_back(appliance::File("/usr/vexa/etc/.keep", ""));
        desc.files.push_back(appliance::File("/usr/vexa/bin/.keep", ""));
        desc.files.push_back(appliance::File("/var/run/.keep", ""));
        desc.files.push_back(appliance::File("/etc/crontab", kForeignLines));
        Start(desc, std::nullopt);
    }

    // Runs fn inside the appliance with the local time zone set to UTC; returns its stdout
    // and expects the exit code.
    std::string Inside(const std::function<int()> &fn, int want_exit = 0) {
        appliance::RunOptions options;
        options.env = {"TZ=UTC"};
        const appliance::RunResult r = app_->RunFunction(fn, options);
        app_->PumpCaptures(20);
        EXPECT_EQ(r.exit_code, want_exit) << r.Describe() << "\nstdout: " << r.out;
        return r.out;
    }

    void Store(const std::string &text) { ASSERT_TRUE(app_->WriteFile("/tmp/scheduled_tasks", text)); }
};

}  // namespace sched_test
