// The board-controller operations of platform/ inside a virtual appliance: commands
// through the emulated driver and on the serial port, the power-control query, the
// shared device opener with the auto-power records, and the identity files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/board_device.h"
#include "platform/hw_command.h"
#include "platform/hw_identity.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

// Tests start the appliance, run a platform call in it with RunFunction, then check from outside
// what the emulated board and the serial port captured. The code under test runs behind that call,
// so its verdict comes back as an exit code, and the bodies return small distinct numbers that
// tell which step failed.
class BoardControllerTest : public UpdaterApplianceTest {
protected:
    // With `uart` set, the appliance gets a vexainfo.conf holding supportuart2="yes", and commands
    // then go out as bytes on the serial port. Without it no such file is added and they reach the
    // driver, which replies with `answers`.
    void StartBoard(bool uart, appliance::BoardAnswers answers = {}) {
        appliance::Description desc;
        desc.board = answers;
        if (uart)
            desc.files.push_back(appliance::File("/etc.defaults/vexainfo.conf",
                                                 "supportraid=\"yes\"\nsupportuart2=\"yes\"\n"));
        Start(desc, std::nullopt);
    }
};

TEST_F(BoardControllerTest, DriverBoardGetsTheCommandRecordAndItsAnswerIsReturned) {
    StartBoard(false, {.power_control = 0, .command = 7, .superio = 0});
    struct Case {
        int code;
        int length;
        const char *data;
        int result;
        bool sent;
    };
    // The driver was told to answer 7, so a result of 7 rather than 0 shows that its answer is
    // passed through. Null data is accepted with length 0 but refused with length 2.
    const Case cases[] = {
        {0x5500, 0, nullptr, 7, true},   {0x5205, 3, "LA1", 7, true},
        {0x4002, 200, "abc", 7, true},  // the length goes to the driver as given
        {0x5600, -1, "x", 0, false},    // a negative length sends nothing
        {0x5600, 2, nullptr, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The size check below expects exactly one request, so what the previous case left behind
        // has to go first.
        app_->ClearCaptures();
        // The result is compared inside the appliance because an exit status holds just 0 to 255
        // and could not bring -1 back.
        const appliance::RunResult r = app_->RunFunction(
            [&c] { return VEXAHWCommandSend(c.code, c.length, c.data) == c.result ? 0 : 1; });
        EXPECT_TRUE(r.ok()) << r.Describe();
        const std::vector<appliance::BoardRequest> requests = app_->board_requests();
        if (!c.sent) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        // This has to stop the test, since the next line indexes the first request.
        ASSERT_EQ(requests.size(), 1u);
        const auto command = appliance::DecodeBoardCommand(requests[0]);
        ASSERT_TRUE(command.has_value()) << "request 0x" << std::hex << requests[0].request;
        EXPECT_EQ(command->command, c.code);
        EXPECT_EQ(command->length, c.length);
        EXPECT_EQ(command->data, c.data ? c.data : "");
        // A board with the driver must not get the command on the serial port as well.
        EXPECT_EQ(app_->serial(), "");
    }
}

TEST_F(BoardControllerTest, SerialBoardGetsBytesOnTheSecondPort) {
    StartBoard(true);
    const appliance::RunResult r = app_->RunFunction([] {
        const int codes[] = {0x5205, 0x5500, 0x5600, 0x5302};
        for (int code : codes)
            if (VEXAHWCommandSend(code, 0, nullptr) != 0) return 1;
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    // Gives the bytes written by the finished body time to be collected before they are compared.
    app_->PumpCaptures(50);
    // The four codes in order give "LA1", "q", "p" and "2", run together without separators.
    EXPECT_EQ(app_->serial(), "LA1qp2");
    EXPECT_TRUE(app_->board_requests().empty());
}

TEST_F(BoardControllerTest, PowerControlQueryAnswersWhatTheBoardSays) {
    StartBoard(false);
    // The answer is changed on the running appliance, so one start serves the three values.
    for (int answer : {0, 1, 2}) {
        SCOPED_TRACE(answer);
        app_->ClearCaptures();
        app_->SetBoardAnswers({.power_control = answer, .command = 0, .superio = 0});
        const appliance::RunResult r = app_->RunFunction([] {
            vlibc::UniqueFd dev = VEXABoardDeviceOpen();
            // 100 lies outside the answers tried here, so a failed open cannot pass for one of
            // them.
            if (!dev) return 100;
            return VEXAHWPowerControlQuery(dev.get());
        });
        EXPECT_EQ(r.exit_code, answer) << r.Describe();
        const std::vector<appliance::BoardRequest> requests = app_->board_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request, appliance::kPowerQueryRequest);
        // The query is recognised by its request number alone and carries no record.
        EXPECT_TRUE(requests[0].data.empty());
    }
}

// The auto-power backend's requests go through the same opener and request call.
TEST_F(BoardControllerTest, ScheduleAndSuperioRecordsReachTheDriverWhole) {
    StartBoard(false, {.power_control = 0, .command = 0, .superio = 0x01});
    const appliance::RunResult r = app_->RunFunction([] {
        vlibc::UniqueFd dev = VEXABoardDeviceOpen();
        if (!dev) return 1;
        // Value-initialised, so the slots beyond the two filled below go to the driver as zeros.
        VEXA_POWERON_SCHEDULE rec{};
        rec.count = 2;
        rec.enabled = 1;
        // The fields are minute, hour and a weekday mask: 30, 7, 62 is 07:30 with bits 1 to 5 set.
        // The second slot is 23:00 with bits 0 to 6 set, which is 127.
        rec.slots[0] = {30, 7, 62};
        rec.slots[1] = {0, 23, 127};
        if (VEXABoardDeviceRequest(dev.get(), kBoardScheduleRequest, &rec) != 0) return 2;
        VEXA_SUPERIO_REG reg{4, 0xFA, 0};
        // The read fills `reg.value` in place with the 0x01 given to StartBoard. The write below
        // reuses the same record, so bits that were already set are kept.
        if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioReadRequest, &reg) != 0) return 3;
        if (reg.value != 0x01) return 4;
        reg.value |= 0x12;
        if (VEXABoardDeviceRequest(dev.get(), kBoardSuperioWriteRequest, &reg) != 0) return 5;
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    const std::vector<appliance::BoardRequest> requests = app_->board_requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto schedule = appliance::DecodeBoardSchedule(requests[0]);
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(schedule->count, 2);
    EXPECT_EQ(schedule->enabled, 1);
    ASSERT_EQ(schedule->slots.size(), 2u);
    EXPECT_EQ(schedule->slots[0].minute, 30);
    EXPECT_EQ(schedule->slots[0].hour, 7);
    EXPECT_EQ(schedule->slots[0].weekdays, 62);
    EXPECT_EQ(schedule->slots[1].hour, 23);
    EXPECT_EQ(requests[1].request, appliance::kSuperioReadRequest);
    EXPECT_EQ(requests[2].request, appliance::kSuperioWriteRequest);
    // The record is three bytes: 4, 0xFA and the merged value, 0x01 | 0x12 = 0x13.
    EXPECT_EQ(requests[2].data, std::string("\x04\xFA\x13", 3));
}

TEST_F(BoardControllerTest, IdentityFilesOfTheKernel) {
    appliance::Description desc;
    desc.kernel.hw_revision = "r2\n";
    desc.kernel.hw_version = "QX800xs-j\n";
    Start(desc, std::nullopt);
    const appliance::RunResult r = app_->RunFunction([] {
        // Four bytes would hold "r2", the line feed and the terminator, so the missing line feed
        // in the expected text is the getter's doing and not a cut by the buffer.
        char revision[4];
        char model[32];
        if (VEXAHWRevisionGet(revision, sizeof revision) != 0) return 1;
        if (VEXAHWVersionGet(model, sizeof model) != 0) return 2;
        // The strings are handed out through a file, as the exit code has no room for them. The
        // "e" in the mode makes the descriptor close on exec.
        FILE *out = std::fopen("/tmp/identity", "we");
        if (!out) return 3;
        std::fprintf(out, "%s|%s", revision, model);
        // Buffered text may not be written until the close, so a failed write can first show here
        // and gets its own code.
        return std::fclose(out) == 0 ? 0 : 4;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(File("/tmp/identity"), "r2|QX800xs");
}

}  // namespace
