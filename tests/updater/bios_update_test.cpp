// The BIOS step inside a virtual appliance: which image the board gets by build, model
// and revision, the RC-power change with its marker on both kinds of board, and a copy
// that fails. The step runs as the update run calls it, from the patch directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "updater/bios.h"

namespace {

using namespace updater_e2e;

// The two images are filled from different names, so comparing the boot partition's file with them
// shows which one the step chose.
const std::string kRom = vexa_patch::FillerBytes("bundle bios.ROM", 4096);
const std::string kRomR2 = vexa_patch::FillerBytes("bundle bios_r2.ROM", 4096);
constexpr const char *kMarker = "/var/.updater_enable_rcpower";

// The defaults describe a board that is due for bios.ROM: build 2655, no revision text, the image
// in the bundle. A case names just the fields it changes. Designated initializers must follow the
// declaration order, so moving a field here can break the cases below.
struct Board {
    std::string build = "2655";
    std::optional<std::string> model = "VX4200-j\n";     // vexa_hw_version; nullopt: no file
    // An empty string is a file without text, which is not the same as no file. Both lead to the
    // first revision's image, but the step logs a different line for each.
    std::optional<std::string> revision = "";            // vexa_hw_revision; nullopt: no file
    bool rom = true;                                     // bios.ROM in the bundle
    bool rom_r2 = false;                                 // bios_r2.ROM in the bundle
    std::optional<std::string> rc_power = std::nullopt;  // enableRCPower; nullopt: no key
    bool uart = false;                                   // supportuart2="yes"
    // What the simulated board replies. In the cases below a power_control of 2 keeps the step
    // from sending the command, and a command of -1 makes the board refuse it.
    appliance::BoardAnswers answers = {};
};

class BiosUpdate : public UpdaterApplianceTest {
protected:
    // Takes the patch by value, so the images added here never reach the caller's copy. The ASSERT
    // inside returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    void StartBoard(const Board &b, vexa_patch::PatchSpec patch = PatchSpec()) {
        Installed installed;
        installed.build = b.build;
        installed.enable_rc_power = b.rc_power;
        installed.support_uart2 = b.uart;
        installed.hw_revision = b.revision;
        installed.hw_version = b.model;
        appliance::Description spec = ApplianceDescription(installed);
        spec.board = b.answers;
        // This assignment replaces any bios.ROM already in the patch. A test that brings its own
        // image must set rom to false.
        if (b.rom) patch.files["bios.ROM"] = {kRom, 0644};
        if (b.rom_r2) patch.files["bios_r2.ROM"] = {kRomR2, 0644};
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    }

    // Returns the step's own result. A function that returns a value cannot use ASSERT, so a stage
    // that does not run is recorded by EXPECT and 0 comes back, which is also a valid result of
    // the step.
    int Bios() {
        int result = 0;
        EXPECT_TRUE(RunStage([] { return VEXABiosUpdate(); }, &result));
        return result;
    }

    std::optional<std::string> BootRom() const {
        return app_->ReadPartitionFile(appliance::Partition::kBoot, "/bios.ROM");
    }

    // Keeps the requests that decode as board commands and drops the others, such as the power
    // query. A board that was merely queried therefore gives an empty list although
    // board_requests() is not empty.
    std::vector<appliance::BoardCommand> Commands() const {
        std::vector<appliance::BoardCommand> out;
        for (const appliance::BoardRequest &r : app_->board_requests())
            if (auto c = appliance::DecodeBoardCommand(r)) out.push_back(*c);
        return out;
    }
};

struct DecisionCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing
    // but letters and digits.
    std::string name;
    Board board;
    // Not a sign that an image was placed: the step also returns 1 when the BIOS is up to date,
    // and -1 when the image for the board's revision is missing.
    int result;
    std::optional<std::string> placed;  // the boot partition's bios.ROM afterwards
    std::string line;                   // a line the step logs
};

// GoogleTest prints a parameter through this operator. Without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const DecisionCase &c) { return os << c.name; }

class BiosDecision : public BiosUpdate, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(BiosDecision, ImageAndResult) {
    const DecisionCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoard(c.board));
    EXPECT_EQ(Bios(), c.result);
    EXPECT_EQ(BootRom(), c.placed);
    EXPECT_TRUE(Logged(c.line));
    // The partition is touched only when an image is due.
    EXPECT_EQ(LoggedMatching("Current HW Revision=.*"), c.placed.has_value());
    // Holds for each row, so the step must leave the mount point free also when it fails or has
    // nothing to do.
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

// Sets build and model and leaves the rest at the defaults, so such a row tests the build and
// model rule with bios.ROM in the bundle and an empty revision.
Board With(std::string build, std::optional<std::string> model = "VX4200-j\n") {
    Board b;
    b.build = std::move(build);
    b.model = std::move(model);
    return b;
}

// The rows sit on both sides of each limit. Build 2655 gets the image on a VX4200, 2656 no longer
// does, while a QX800 still gets it at 2656 but not at 3213. QX80 must not be taken for QX800. A
// revision r2 board without bios_r2.ROM gets -1 even though bios.ROM is there, so there is no
// fallback. The finishing line is also logged at 3213 with nothing placed, so the log alone proves
// no copy.
INSTANTIATE_TEST_SUITE_P(
    ByBuildModelAndRevision, BiosDecision,
    ::testing::Values(
        DecisionCase{"Build2655AnyModel", With("2655"), 1, kRom, "BIOS upgrade finished!"},
        DecisionCase{"Build2656Qx800", With("2656", "QX800-j\n"), 1, kRom, "BIOS upgrade finished!"},
        DecisionCase{"Build3212Qx1200", With("3212", "QX1200xs-j\n"), 1, kRom, "BIOS upgrade finished!"},
        DecisionCase{"Build3213Qx800", With("3213", "QX800-j\n"), 0, std::nullopt, "BIOS upgrade finished!"},
        DecisionCase{"Build2656OtherModel", With("2656"), 1, std::nullopt, "BIOS is up to date"},
        DecisionCase{"ModelWithoutRuleOfItsOwnByPrefix", With("2656", "QX80-j\n"), 1, std::nullopt,
                     "BIOS is up to date"},
        DecisionCase{"NoModelFile", With("2655", std::nullopt), 0, std::nullopt, "Failed to get HW version"},
        DecisionCase{
            "R2WithItsImage", {.revision = "r2\n", .rom_r2 = true}, 1, kRomR2, "Current HW Revision=r2"},
        DecisionCase{"R2WithoutItsImageFails",
                     {.revision = "r2\n"},
                     -1,
                     std::nullopt,
                     "BIOS upgrade needed file is not exist"},
        DecisionCase{"NoRevisionFile",
                     {.revision = std::nullopt, .rom_r2 = true},
                     1,
                     kRom,
                     "find no hw revision file, assuming the first revision."},
        DecisionCase{
            "EmptyRevisionFile", {.revision = ""}, 1, kRom, "file is empty, assuming the first revision."},
        DecisionCase{"NoImageInTheBundle",
                     {.rom = false},
                     0,
                     std::nullopt,
                     "Bios upgrade needed file does not existed"},
        DecisionCase{"BuildNumberNotANumber", With("26x"), 0, std::nullopt, "Failed to get build number"}),
    [](const ::testing::TestParamInfo<DecisionCase> &info) { return info.param.name; });

TEST_F(BiosUpdate, EmptyRevisionIsNotAMissingFile) {
    ASSERT_NO_FATAL_FAILURE(StartBoard({.revision = ""}));
    EXPECT_EQ(Bios(), 1);
    // The table can only demand that a line is present. This checks that the missing-file line is
    // absent when the file exists but is empty.
    EXPECT_FALSE(LoggedMatching("find no hw revision file.*"));
    EXPECT_TRUE(Logged("Current HW Revision="));
}

struct RcPowerCase {
    std::string name;
    Board board;
    bool switched_on;  // command 0x5500 sent and the marker made
    std::vector<std::string> lines;
};

std::ostream &operator<<(std::ostream &os, const RcPowerCase &c) { return os << c.name; }

class BiosRcPower : public BiosUpdate, public ::testing::WithParamInterface<RcPowerCase> {};

// Each board here is due for bios.ROM, so the result is 1 and the image is placed in each row,
// even when the power command is refused: the RC-power outcome does not change the step's result.
TEST_P(BiosRcPower, SwitchedOnOnlyWhenOffAndNotManagedByTheBoard) {
    const RcPowerCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartBoard(c.board));
    EXPECT_EQ(Bios(), 1);
    EXPECT_EQ(BootRom(), kRom);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line));
    // The marker stands for a command that succeeded, not one that was sent. With CommandRefused
    // the command goes out, yet no marker may appear.
    EXPECT_EQ(Exists(kMarker), c.switched_on);
    // The query always goes to the driver, whichever port carries the commands.
    const std::vector<appliance::BoardRequest> requests = app_->board_requests();
    // Must be an ASSERT, since the next line reads the first element.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].request, appliance::kPowerQueryRequest);
    // Differs from switched_on for a refused command: rc_power "no" and power_control 0 give true
    // here, while switched_on is false. A missing setting compares unequal to "no" and gives
    // false.
    const bool command_sent = c.board.rc_power == "no" && c.board.answers.power_control != 2;
    if (c.board.uart) {
        // On a serial board the command is the single character "q" on the port, so the driver
        // sees the query and nothing else.
        EXPECT_EQ(app_->serial(), command_sent ? "q" : "");
        EXPECT_EQ(requests.size(), 1u);
    } else {
        const std::vector<appliance::BoardCommand> commands = Commands();
        ASSERT_EQ(commands.size(), command_sent ? 1u : 0u);
        if (command_sent) {
            EXPECT_EQ(commands[0].command, 0x5500);
            EXPECT_EQ(commands[0].length, 0);
        }
    }
}

// OnIsLeftAlone expects the "Enable RC Power" line too, so that line does not show that a command
// was sent.
INSTANTIATE_TEST_SUITE_P(
    BySettingAndBoard, BiosRcPower,
    ::testing::Values(
        RcPowerCase{"OffIsSwitchedOn", {.rc_power = "no"}, true, {"Enable RC Power", "Set RCpower on"}},
        RcPowerCase{"OffOnASerialBoard", {.rc_power = "no", .uart = true}, true, {"Set RCpower on"}},
        RcPowerCase{"BoardManagesPower",
                    {.rc_power = "no", .answers = {.power_control = 2, .command = 0, .superio = 0}},
                    false,
                    {}},
        RcPowerCase{"OnIsLeftAlone", {.rc_power = "yes"}, false, {"Enable RC Power"}},
        RcPowerCase{"NoSetting", {}, false, {"Failed to get RCPower status..."}},
        RcPowerCase{"CommandRefused",
                    {.rc_power = "no", .answers = {.power_control = 0, .command = -1, .superio = 0}},
                    false,
                    {"Failed to set RCPower to on"}}),
    [](const ::testing::TestParamInfo<RcPowerCase> &info) { return info.param.name; });

// An image larger than the boot partition: the copy fails half-way, the run goes on
// without a new BIOS, and no cut-off image is left where the board would flash it from.
TEST_F(BiosUpdate, CopyThatFailsLeavesNoImage) {
    vexa_patch::PatchSpec patch = PatchSpec();
    Board board;
    // Keeps StartBoard from putting the small kRom over the large image set below.
    board.rom = false;
    patch.files["bios.ROM"] = {vexa_patch::FillerBytes("huge bios", 20 * appliance::kMiB), 0644};
    ASSERT_NO_FATAL_FAILURE(StartBoard(board, patch));
    const int result = Bios();
    EXPECT_EQ(result, 256);  // cp's exit status 1, as system() reports it: nothing applied
    // The log carries the decoded exit status and the result the raw one: 256 >> 8 = 1.
    EXPECT_TRUE(Logged("Failed to move bios rom, Err[1]"));
    const std::optional<std::string> left = BootRom();
    // The message is evaluated only when the check fails, which is when left holds a value, so the
    // dereference never meets an empty optional.
    EXPECT_FALSE(left.has_value()) << "a bios.ROM of " << left->size() << " bytes is left";
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

}  // namespace
