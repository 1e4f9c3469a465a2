// How the program deals with the signal settings it is started with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

class UpdateRunSignals : public UpdaterApplianceTest {
protected:
    // Runs the updater with `args`, started by bash ignoring SIGCHLD first (dash does not pass an ignored
    // SIGCHLD on): an ignored signal stays ignored across exec, so the program starts with it so.
    appliance::RunResult RunWithChildSignalIgnored(const std::vector<std::string> &args) {
        std::vector<std::string> argv{std::string(kPatchDir) + "/updater"};
        argv.insert(argv.end(), args.begin(), args.end());
        appliance::RunResult r = RunUpdater({"/bin/bash", "-c", "trap '' CHLD; exec \"$@\"", "bash"}, argv,
                                            appliance::RunOptions{});
        app_->PumpCaptures(50);
        return r;
    }
};

// With SIGCHLD ignored the kernel reaps every child at once, and every wait for a command
// would fail: the program sets the default action back before its first command, so a
// command that succeeds counts as success and one that fails as failure, with its exit
// status.
TEST_F(UpdateRunSignals, ChildSignalIgnoredByTheStarterIsReset) {
    struct Case {
        const char *name;
        bool corrupt_archive;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {"complete update", false, 0, kUpdateDone},
        {"failing xz", true, 26,
         "UPDTExecute\\(\\d+\\): failed to execute cmd=\\[/usr/bin/xz -cd /tmp/upd@te/hda1.tgz > "
         "/volume1/VexaUpgrade.tar\\], ret = 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vexa_patch::PatchSpec patch = PatchSpec();
        if (c.corrupt_archive) patch.hda1->rawBytes = "this is not an xz stream\n";
        app_.reset();
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), patch));
        const appliance::RunResult r = RunWithChildSignalIgnored({"-x"});
        EXPECT_EQ(r.exit_code, c.status) << r.Describe();
        EXPECT_TRUE(LoggedMatching(c.line));
        EXPECT_FALSE(LoggedMatching(".*ret = -1.*"));
        EXPECT_FALSE(LoggedMatching("waitpid.*"));
    }
}

}  // namespace
