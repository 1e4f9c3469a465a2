// The whole update run with the BIOS step, the factory partition's boot loader and the
// copy for a system migration, as the program does them on a virtual appliance: the
// progress a front end sees, what the partitions hold afterwards, the board's commands,
// and the rollback of a BIOS step (RC power, marker, image) when the run fails later.
#include <gtest/gtest.h>
#include <syslog.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/progress_trail.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

const std::string kRom = vexa_patch::FillerBytes("bundle bios.ROM", 8192);
const std::string kLoader = vexa_patch::FillerBytes("bundle VexaBootLoader.efi", 5000);
const std::string kScript = "fs0:\\EFI\\boot\\VexaBootLoader.efi -new\r\n";
constexpr const char *kMarker = "/var/.updater_enable_rcpower";
constexpr const char *kDone = "Congratulation!! The update has been completed!!";

class UpdateRunBootFiles : public UpdaterApplianceTest {
protected:
    std::string Partitions() {
        return PartitionListing(appliance::Partition::kBoot) + "--- factory\n" +
               PartitionListing(appliance::Partition::kFactory);
    }
    std::optional<std::string> PartitionFile(appliance::Partition p, const std::string &path) {
        return app_->ReadPartitionFile(p, path);
    }
    std::vector<int> Commands() const {
        std::vector<int> out;
        for (const appliance::BoardRequest &r : app_->board_requests())
            if (auto c = appliance::DecodeBoardCommand(r)) out.push_back(c->command);
        return out;
    }
    // A network install: the run migrates nothing, so it goes to its end.
    appliance::Description NetworkInstall(const Installed &installed) {
        appliance::Description spec = ApplianceDescription(installed);
        spec.initrd = false;
        return spec;
    }
};

// An old release gets the bundle's BIOS (with RC power switched on, as the user has it
// off), boot loader and startup script; the run waits at P:90 for the BIOS and completes.
TEST_F(UpdateRunBootFiles, OldReleaseGetsBiosAndBootLoaderAndCompletes) {
    Installed installed;
    installed.build = "2215";
    installed.enable_rc_power = "no";
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["bios.ROM"] = {kRom, 0644};
    patch.files["VexaBootLoader.efi"] = {kLoader, 0644};
    patch.files["startup.nsh"] = {kScript, 0644};
    ASSERT_NO_FATAL_FAILURE(Start(NetworkInstall(installed), patch));

    int status = -1;
    const std::string trace = SyscallTrace("write,pwrite64,execve", {}, &status, 256);
    EXPECT_EQ(status, 0);
    static const std::regex record(R"re(write\(\d+, "([APCR]:-?\d+):      ", \d+\))re");
    std::vector<std::string> trail;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), record); it != std::sregex_iterator();
         ++it)
        trail.push_back((*it)[1]);
    const std::vector<std::string> want{"A:0",  "A:10", "A:100", "P:0",  "P:10", "P:30",
                                        "P:40", "P:60", "P:70",  "P:80", "P:90", "P:100",
                                        "C:0",  "C:70", "C:100", "R:0",  "R:0"};
    EXPECT_EQ(vos_test::FoldDecompressionRecords(trail), want);
    EXPECT_TRUE(Logged("Factory Partition is updated", LOG_INFO));
    EXPECT_TRUE(Logged(kDone));

    EXPECT_EQ(PartitionFile(appliance::Partition::kBoot, "/bios.ROM"), kRom);
    EXPECT_EQ(PartitionFile(appliance::Partition::kFactory, "/EFI/boot/VexaBootLoader.efi"), kLoader);
    EXPECT_EQ(PartitionFile(appliance::Partition::kFactory, "/startup.nsh"), kScript);
    // RC power stays on after a successful update, and so does the marker.
    EXPECT_EQ(Commands(), std::vector<int>{0x5500});
    EXPECT_TRUE(Exists(kMarker));
    // The images for a system migration, the BIOS image among them.
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexa", "updater", "VERSION", "bios.ROM"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> copy =
            PartitionFile(appliance::Partition::kSystem, std::string("/.vexa/patch/") + name);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(*copy, File(std::string(kPatchDir) + "/" + name));
    }
    EXPECT_TRUE(NotMounted("/tmpRoot"));
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));

    // The shell command lines of these steps, exactly as the appliance's tools expect them:
    // names without characters the shell treats specially go in as they are.
    for (const std::string cmd : {
             "/bin/mkdir -p /tmp/bootmnt/EFI/boot/",
             // (copied beside the old file, then renamed over it)
             "/bin/cp -af VexaBootLoader.efi /tmp/bootmnt/EFI/boot/VexaBootLoader.efi.new",
             "/bin/cp -af startup.nsh /tmp/bootmnt/startup.nsh.new",
             "/bin/cp -af bios.ROM /tmp/bootmnt/bios.ROM",
             "/bin/rm -rf /tmpRoot/.vexa/patch",
             "/bin/mkdir -p /tmpRoot/.vexa/patch",
             "/bin/cp -f zImage /tmpRoot/.vexa/patch",
             "/bin/cp -f bios.ROM /tmpRoot/.vexa/patch",
         }) {
        EXPECT_NE(trace.find("\"-c\", \"" + cmd + "\"]"), std::string::npos) << cmd << "\n" << trace;
    }
}

// A newer release keeps its factory partition; a bundle without a BIOS image applies
// none, and its system-migration copy stops at the missing image without failing the run.
TEST_F(UpdateRunBootFiles, NewerReleaseWithoutBiosImageKeepsItsBootFiles) {
    Installed installed;
    installed.build = "2216";
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["VexaBootLoader.efi"] = {kLoader, 0644};
    patch.files["startup.nsh"] = {kScript, 0644};
    ASSERT_NO_FATAL_FAILURE(Start(NetworkInstall(installed), patch));
    const std::string factory = PartitionListing(appliance::Partition::kFactory);

    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(Progress().substr(0, 4), "R:0:");
    EXPECT_TRUE(Logged("Bios upgrade needed file does not existed"));
    EXPECT_FALSE(Logged("Factory Partition is updated", LOG_INFO));
    EXPECT_EQ(PartitionListing(appliance::Partition::kFactory), factory);
    EXPECT_EQ(PartitionFile(appliance::Partition::kBoot, "/bios.ROM"), std::nullopt);
    EXPECT_TRUE(Logged("can't stat file bios.ROM"));
    EXPECT_TRUE(Logged("fail to back up image to /tmpRoot/.vexa/patch"));
    EXPECT_TRUE(PartitionFile(appliance::Partition::kSystem, "/.vexa/patch/VERSION").has_value());
    EXPECT_TRUE(Commands().empty());
}

// A BIOS step that fails (an "r2" board, a bundle without its image) fails the run with
// 21 in stage P and rolls back: both partitions hold exactly what they held before.
TEST_F(UpdateRunBootFiles, FailingBiosStepIsRolledBackByteForByte) {
    Installed installed = WithFailingBios();
    installed.enable_rc_power = "no";
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["bios.ROM"] = {kRom, 0644};  // the first revision's: not this board's
    appliance::Description spec = ApplianceDescription(installed);
    spec.files.push_back(appliance::File(kMarker, ""));  // left by an earlier update
    ASSERT_NO_FATAL_FAILURE(Start(spec, patch));
    const std::string before = Partitions();

    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, kBiosFailureCode) << r.Describe();
    EXPECT_EQ(Progress(), ProgressRecord('P', -kBiosFailureCode));
    EXPECT_TRUE(Logged("BIOS upgrade needed file is not exist"));
    EXPECT_TRUE(Logged(kBiosFailure));
    EXPECT_TRUE(Logged("Recover the RCpower setting"));
    EXPECT_EQ(Partitions(), before);
    EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
    // The undo of RC power runs as the setting says; the earlier update's marker goes.
    EXPECT_EQ(Commands(), std::vector<int>{0x5600});
    EXPECT_FALSE(Exists(kMarker));
}

// A run that placed a BIOS image and then fails (the system archive does not decompress)
// takes the image back off the boot partition and sets RC power back.
struct RollbackCase {
    std::string name;
    std::optional<std::string> rc_power;
    bool uart;
    std::vector<int> commands;  // on the driver
    std::string serial;         // on the serial port
    bool marker_made;           // by the BIOS step
    std::vector<std::string> lines;
};

std::ostream &operator<<(std::ostream &os, const RollbackCase &c) { return os << c.name; }

class BiosRollback : public UpdateRunBootFiles, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(BiosRollback, LaterFailureTakesTheImageBackAndSetsRcPowerBack) {
    const RollbackCase &c = GetParam();
    Installed installed;
    installed.build = "2655";
    installed.enable_rc_power = c.rc_power;
    installed.support_uart2 = c.uart;
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.files["bios.ROM"] = {kRom, 0644};
    patch.hda1->rawBytes = "this is not an xz stream";
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(installed), patch));
    const std::string before = Partitions();

    const appliance::RunResult r = Run({"-x"});
    EXPECT_EQ(r.exit_code, 26) << r.Describe();
    EXPECT_EQ(Progress(), ProgressRecord('C', -26));
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_EQ(Logged("Set RCpower on"), c.marker_made);
    for (const std::string &line : c.lines) EXPECT_TRUE(Logged(line)) << line;
    EXPECT_TRUE(Logged("Remove new bios ROM"));
    EXPECT_EQ(Partitions(), before);  // no bios.ROM, the old images back
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(app_->serial(), c.serial);
    EXPECT_FALSE(Exists(kMarker));
}

INSTANTIATE_TEST_SUITE_P(
    ByBoardAndSetting, BiosRollback,
    ::testing::Values(
        RollbackCase{"DriverBoard", "no", false, {0x5500, 0x5600}, "", true, {"Set RCPower off"}},
        RollbackCase{"SerialBoard", "no", true, {}, "qp", true, {"Set RCPower off"}},
        // RC power was never touched: the undo of the setting fails, the image goes anyway.
        RollbackCase{"NoSetting",
                     std::nullopt,
                     false,
                     {},
                     "",
                     false,
                     {"Failed to get RCPower status...", "fail to rollback bios"}}),
    [](const ::testing::TestParamInfo<RollbackCase> &info) { return info.param.name; });

// A group update (-g) runs the boot partition stage without a backup.
class BootStage : public UpdaterApplianceTest {
protected:
    std::string BootFile(const std::string &name) {
        return app_->ReadPartitionFile(appliance::Partition::kBoot, "/" + name).value_or("(missing)");
    }
};

// A group update whose install stops half-way has no backup to put back: the restore
// deletes nothing (the partition keeps a kernel and ramdisk to boot), says what it could
// not restore, and the run ends with 16.
TEST_F(BootStage, GroupUpdateInstallFailureDeletesNothing) {
    vexa_patch::PatchSpec patch = PatchSpec();
    patch.checksum.names =
        std::vector<std::string>{"zImage", "rd.gz", "vender", "grub_cksum.vexa", "hda1.tgz", "VERSION"};
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), patch));
    const appliance::RunResult r = Run({"-g"});
    EXPECT_EQ(r.exit_code, 16) << r.Describe();
    for (const std::string name : {"zImage", "rd.gz", "vender", "grub_cksum.vexa", "hda1.tgz"})
        EXPECT_EQ(BootFile(name), File(std::string(kPatchDir) + "/" + name)) << name;
    EXPECT_TRUE(
        MessageMatching("boot_restore_patch:\\d+ Restore \\[zImage\\] fail, remove it from vexaboot"));
    EXPECT_FALSE(Exists("/volume1/vexab@ckup"));
    EXPECT_TRUE(NotMounted("/tmp/bootmnt"));
}

}  // namespace
