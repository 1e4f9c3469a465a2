// The lines the board command's serial path logs when the port fails, inside a virtual
// appliance (whose system log the test reads).
#include <gtest/gtest.h>

#include "platform/hw_command.h"
#include "tests/support/updater_appliance.h"

namespace {

class UartLog : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        StartWithFiles({});
    }
};

// A port that cannot be opened, and one that takes no bytes (/dev/full): each failure
// logs its own line, as it stands (no module prefix), with errno and its text.
TEST_F(UartLog, OpenAndWriteFailuresAreLoggedAsTheyStand) {
    const appliance::RunResult r = Call([] {
        return std::printf("%d %d", VEXAHWCommandSendIn(true, "/dev/no-such-port", 0x5500, 0, nullptr),
                           VEXAHWCommandSendIn(true, "/dev/full", 0x5500, 0, nullptr)),
               0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.out, "-1 -1");
    EXPECT_TRUE(MessageMatching("open uart2 error, error=\\(2\\)No such file or directory"));
    EXPECT_TRUE(MessageMatching("write to uart2 error, error=\\(28\\)No space left on device"));
}

}  // namespace
