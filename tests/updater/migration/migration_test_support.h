// Shared by the tests of the migration actions: an appliance with the installed system and
// the files a case needs (StartWithFiles of the appliance fixture), and one action run
// inside it.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "corelib/file_section.h"
#include "tests/support/updater_appliance.h"

namespace migration_test {

using updater_e2e::Put;

class MigrationTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void Begin(const std::vector<appliance::FileEntry> &files = {}) { StartWithFiles(files); }
    // The appliance with the directories of the task store and the cron daemon's pid file,
    // and `files`: for the migrations that make scheduler tasks.
    void BeginWith(std::vector<appliance::FileEntry> files) {
        files.push_back(Put("/usr/vexa/etc/.keep", ""));
        files.push_back(Put("/var/run/.keep", ""));
        Begin(files);
    }

    // Runs `action` inside and returns what it returned (-1 for 255, the exit status of -1).
    int Action(int (*action)()) {
        const appliance::RunResult r = Call([action] { return action(); });
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 255) << r.Describe();
        return r.exit_code == 255 ? -1 : r.exit_code;
    }

    // The value of `key` in `section` of the appliance's `conf`, or "(none)".
    std::string SectionValue(const char *conf, const std::string &section, const char *key) {
        char value[4096];
        const std::string path = app_->HostPath(conf);
        if (VLIBCFileGetSectionValue(path.c_str(), section.c_str(), key, value, sizeof value) != 0)
            return "(none)";
        return value;
    }
};

// An appliance with the installed system and its service settings, started for each test,
// and migration actions run inside it under the updater's syslog name, their result
// carried back whatever its value.
class InstalledMigrationTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        Start(updater_e2e::ApplianceDescription(), std::nullopt);
    }

    // Runs a migration action inside the appliance and returns its result.
    int Call(int (*action)()) {
        const appliance::RunResult r = app_->RunFunction([action] {
            ::openlog("updater", LOG_PID, LOG_USER);
            std::printf("%d", action());
            return 0;
        });
        app_->PumpCaptures(50);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        return std::atoi(r.out.c_str());
    }

    void Write(const std::string &path, const std::string &text, mode_t mode = 0644) {
        ASSERT_TRUE(app_->WriteFile(path, text, mode));
    }
};

}  // namespace migration_test
