// The update run's driver with its later stages replaced by fakes: the order of the
// stages, the failure codes, the rollback decision, the rollback with its RC-power
// branches, the cleanup and the success report, seen as a user of the appliance sees
// them.
//
// UpdateRunWith runs in-process, in a child of this test forked into a virtual appliance
// that has a valid patch and a matching installed system, so the analysis is the real
// one and passes. The driver gets the table of fakes below (kFakeStages) instead of the
// real stages; each fake records its call and answers what the case scripted.
//
// One channel carries everything in order: a pipe that the test reads after the run. The
// report writer's test tap copies every progress record the run writes into it, and each
// fake writes "#<call>\n" into the same pipe. The trail of a run thus reads
//   A:0, VEXABootPatchTableLoad(), A:10, A:100, P:0, VEXABootUnlock() [marker rom], P:10 ...
// Fakes that run around the BIOS rollback also show which of the RC-power marker and the
// boot partition's bios.ROM still exist when they are called ("[marker rom]", "[]").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "corelib/fd.h"
#include "tests/support/updater_appliance.h"
#include "tools/appliance/progress_watch.h"
#include "updater/update_report.h"
#include "updater/update_run.h"

namespace {

// ---------------------------------------------------------------------------------------
// The fakes' script and record. Set in the test process before the fork; the run's child
// works on its own copy.

struct Script {
    // Results of the successive calls of a stage, by function name. A call beyond the
    // list (or of a stage not listed) succeeds: 0, which for VEXABiosUpdate means "nothing
    // applied" and for VEXABootLoaderUpdate "nothing copied".
    std::map<std::string, std::vector<int>> results;
};

Script g_script;
std::map<std::string, size_t> g_calls;
// Where the fakes write their calls: the trail pipe (g_callFd), else a plain file.
int g_callFd = -1;
std::string g_callSink = "/tmp/stage.calls";

constexpr const char *kMarker = "/var/.updater_enable_rcpower";
constexpr const char *kBootRom = "/tmp/bootmnt/bios.ROM";

int Scripted(const char *name) {
    const std::vector<int> &results = g_script.results[name];
    const size_t n = g_calls[name]++;
    return n < results.size() ? results[n] : 0;
}

void Record(const std::string &call) {
    const std::string line = "#" + call + "\n";
    if (g_callFd >= 0) {
        (void)vlibc::WriteAll(g_callFd, line.data(), line.size());  // a lost call fails the trail
        return;
    }
    vlibc::UniqueFd fd(::open(g_callSink.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd) (void)vlibc::WriteAll(fd.get(), line.data(), line.size());  // a lost call fails the trail
}

// Which of the marker and the installed BIOS image exist now: "[marker rom]", "[rom]", "[]".
std::string BiosFiles() {
    std::string out;
    if (::access(kMarker, F_OK) == 0) out += "marker";
    if (::access(kBootRom, F_OK) == 0) out += out.empty() ? "rom" : " rom";
    return "[" + out + "]";
}

std::string Device(const char *device) {
    // No device and the default device are the same call.
    return device && std::string(device) != "/dev/vexaboot2" ? device : "";
}

int FakeBootUnlock(const char *device) {
    Record("VEXABootUnlock(" + Device(device) + ") " + BiosFiles());
    return Scripted("VEXABootUnlock");
}

int FakeBootLock(const char *device) {
    Record("VEXABootLock(" + Device(device) + ")");
    return Scripted("VEXABootLock");
}

void FakeBootPatchTableLoad() {
    Record("VEXABootPatchTableLoad()");
    (void)Scripted("VEXABootPatchTableLoad");
}

int FakeBootInitPatch() {
    Record("VEXABootInitPatch()");
    return Scripted("VEXABootInitPatch");
}

int FakeBootBackupPatch() {
    Record("VEXABootBackupPatch()");
    return Scripted("VEXABootBackupPatch");
}

int FakeBootInstallPatch(int raw) {
    Record("VEXABootInstallPatch(" + std::to_string(raw) + ")");
    return Scripted("VEXABootInstallPatch");
}

int FakeBootRestorePatch() {
    Record("VEXABootRestorePatch() " + BiosFiles());
    return Scripted("VEXABootRestorePatch");
}

int FakeBootChecksumVerify(const char *dir) {
    Record(std::string("VEXABootChecksumVerify(") + (dir ? dir : "null") + ")");
    return Scripted("VEXABootChecksumVerify");
}

int FakeBiosUpdate() {
    Record("VEXABiosUpdate()");
    return Scripted("VEXABiosUpdate");
}

// A query, not a stage: answered from the script without a trail entry.
bool FakeBiosImagePlaced() { return Scripted("VEXABiosImagePlaced") != 0; }

int FakeHWCommandSend(int code, int length, const char *data) {
    char call[128];
    std::snprintf(call, sizeof call, "VEXAHWCommandSend(0x%04X, %d, %s) ", code, length,
                  data ? data : "null");
    Record(call + BiosFiles());
    return Scripted("VEXAHWCommandSend");
}

int FakeBootLoaderUpdate() {
    Record("VEXABootLoaderUpdate()");
    return Scripted("VEXABootLoaderUpdate");
}

void FakeSystemMigrationImageBackup() {
    Record("VEXASystemMigrationImageBackup()");
    (void)Scripted("VEXASystemMigrationImageBackup");
}

int FakeStageSystemArchive(const char *patch_dir, const char *volume, const PatchVersionRecord *rec,
                           int decompress) {
    char version[64] = "null";
    if (rec)
        std::snprintf(version, sizeof version, "%d.%d.%d.%d", rec->majorVersion, rec->minorVersion,
                      rec->buildPhase, rec->buildNumber);
    Record(std::string("StageSystemArchive(") + (patch_dir ? patch_dir : "null") + ", " +
           (volume ? volume : "null") + ", " + version + ", " + std::to_string(decompress) + ")");
    return Scripted("StageSystemArchive");
}

int FakeUpdateConfigByEvent(const char *version_file, const char *stage, int boot_stage) {
    Record(std::string("UpdateConfigByEvent(") + (version_file ? version_file : "null") + ", " +
           (stage ? stage : "null") + ", " + std::to_string(boot_stage) + ")");
    return Scripted("UpdateConfigByEvent");
}

// Every stage of the driver is a fake; the analysis, the boot-loader script check and the
// reports before and around them are the real ones.
constexpr UpdateStages kFakeStages = {
    .bootUnlock = FakeBootUnlock,
    .bootLock = FakeBootLock,
    .bootPatchTableLoad = FakeBootPatchTableLoad,
    .bootInitPatch = FakeBootInitPatch,
    .bootBackupPatch = FakeBootBackupPatch,
    .bootInstallPatch = FakeBootInstallPatch,
    .bootRestorePatch = FakeBootRestorePatch,
    .bootChecksumVerify = FakeBootChecksumVerify,
    .biosUpdate = FakeBiosUpdate,
    .biosImagePlaced = FakeBiosImagePlaced,
    .hwCommandSend = FakeHWCommandSend,
    .bootLoaderUpdate = FakeBootLoaderUpdate,
    .systemMigrationImageBackup = FakeSystemMigrationImageBackup,
    .stageSystemArchive = FakeStageSystemArchive,
    .updateConfigByEvent = FakeUpdateConfigByEvent,
};

using namespace updater_e2e;
using Texts = std::vector<std::string>;

// What the appliance holds before the run.
struct Given {
    std::optional<std::string> rc_power = "no";  // "enableRCPower" of /etc/vexainfo.conf; nullopt: no key
    bool marker = true;                          // /var/.updater_enable_rcpower
    bool initrd = true;                          // false: a network install
    bool volume2_read_only = false;
};

struct Case {
    std::string name;
    Texts args;
    Script script;
    Given given;
    Texts trail;  // progress records and stage calls, in order
    int status;
    Texts update_log;           // the update log's messages, in order, whole
    Texts syslog;               // error lines that must appear, in this order
    std::string left;           // which of marker, rom, backup1 and backup2 exist afterwards
    bool factory_line = false;  // "Factory Partition is updated" at informational priority
};

std::ostream &operator<<(std::ostream &os, const Case &c) { return os << c.name; }

Texts Cat(std::initializer_list<Texts> parts) {
    Texts out;
    for (const Texts &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::string kStart = "Start of the update...";
const std::string kUpgrade = "Upgrade from version 4.1.1.2900 to version 4.2.1.3000";
const std::string kDone = "Congratulation!! The update has been completed!!";
std::string Failed(int code) {
    return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

// Pieces of trails that many cases share.
const Texts kHead = {"A:0", "VEXABootPatchTableLoad()", "A:10", "A:100", "P:0"};
const Texts kHeadNoAnalysis = {"A:0", "VEXABootPatchTableLoad()", "A:10", "P:0"};  // -g, -r
// `files`: what the first unlock sees of the marker and the BIOS image.
Texts BootToVerify(const std::string &files = "[marker rom]") {
    return {"VEXABootUnlock() " + files,
            "P:10",
            "VEXABootInitPatch()",
            "P:30",
            "VEXABootBackupPatch()",
            "P:40",
            "VEXABootInstallPatch(0)",
            "P:60",
            "VEXABootChecksumVerify(/tmp/bootmnt)"};
}
const Texts kLockToBios = {"P:70", "VEXABootLock()", "P:80", "VEXABootLoaderUpdate()", "VEXABiosUpdate()"};
const Texts kStaging = {"P:100",
                        "C:0",
                        "StageSystemArchive(/tmp/upd@te, /volume1, 4.2.1.3000, 0)",
                        "VEXASystemMigrationImageBackup()",
                        "UpdateConfigByEvent(/etc.defaults/VERSION, all, 0)",
                        "C:100",
                        "R:0"};
// The rollback with RC power set back off, the marker and the new BIOS image removed.
const Texts kRollback = {"VEXABootUnlock() [marker rom]", "VEXAHWCommandSend(0x5600, 0, null) [marker rom]",
                         "VEXABootRestorePatch() []", "VEXABootLock()"};
const Texts kRollbackLines = {"Recover the RCpower setting", "Set RCPower off", "Remove new bios ROM"};

// The driver's own error lines that these runs can produce. Each must appear exactly as
// often as a case expects it (usually never), so that a branch not taken is proven not
// taken. Texts with a number are matched by their fixed start.
const Texts kKnownLines = {
    "fail to unlock boot partition",
    "fail to initialize patch info",
    "failed to backup images",
    "failed to install images",
    "VEXABootVerifyPatch(N): fail to copy checksum file.",
    "failed to verify images",
    "fail to lock boot partition",
    "fail to upgrade BIOS",
    "Fail to move/extract hda1 and packages!!",
    "Congratulation!! The update has been completed!!",
    "fail to rollback flash (mount)",
    "Recover the RCpower setting",
    "Failed to get RCPower status...",
    "Failed to set RCPower off",
    "Set RCPower off",
    "Can't remove /var/.updater_enable_rcpower",
    "fail to rollback bios",
    "Remove new bios ROM",
    "Fail to remove new bios ROM",
    "fail to rollback flash (restore)",
    "fail to rollback flash (unmount)",
};
const Texts kKnownPrefixes = {"Failed to accomplish the update! (errno = ", "fail to remove ",
                              "fail to analyze"};

Script Fails(std::map<std::string, std::vector<int>> results) { return Script{std::move(results)}; }

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        {"Success",
         {},
         Fails({{"VEXABootLoaderUpdate", {1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, kStaging, {"R:0"}}),
         0,
         {kStart, kUpgrade, kDone},
         {"Start of the updater...", "The VexaBoot partitions exist.", "This is X86 platform",
          "VEXARedBootUpdCheckAndApply(N):No uboot_do_upd.sh, skip bootloader update", kDone},
         "marker rom backup2",
         true},
        // The migrations' result is only logged: a dispatch that reports failure (the backup
        // schedule migration always does) leaves the update done.
        {"FailedMigrationLeavesTheUpdateDone",
         {},
         Fails({{"UpdateConfigByEvent", {-1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, kStaging, {"R:0"}}),
         0,
         {kStart, kUpgrade, kDone},
         {kDone},
         "marker rom backup2"},
        {"UnlockFails",
         {},
         Fails({{"VEXABootUnlock", {-1}}}),
         {},
         Cat({kHead, {"VEXABootUnlock() [marker rom]", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to unlock boot partition", Failed(21)},
         "marker rom backup1 backup2"},
        {"PatchInfoSetUpFails",
         {},
         Fails({{"VEXABootInitPatch", {-1}}}),
         {},
         Cat({kHead,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "VEXABootLock()", "P:-19"}}),
         19,
         {kStart, kUpgrade, Failed(19)},
         {"fail to initialize patch info", Failed(19)},
         "marker rom backup1 backup2"},
        {"BackupFails",
         {},
         Fails({{"VEXABootBackupPatch", {-1}}}),
         {},
         Cat({kHead,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30",
               "VEXABootBackupPatch()", "VEXABootLock()", "P:-15"}}),
         15,
         {kStart, kUpgrade, Failed(15)},
         {"failed to backup images", Failed(15)},
         "marker rom backup1 backup2"},
        {"InstallFailsRestoresWithoutRollback",
         {},
         Fails({{"VEXABootInstallPatch", {-1}}}),
         {},
         Cat({kHead,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30",
               "VEXABootBackupPatch()", "P:40", "VEXABootInstallPatch(0)",
               "VEXABootRestorePatch() [marker rom]", "VEXABootLock()", "P:-16"}}),
         16,
         {kStart, kUpgrade, Failed(16)},
         {"failed to install images", Failed(16)},
         "marker rom backup1 backup2"},
        {"VerifyFailsLocksThenRollsBack",
         {},
         Fails({{"VEXABootChecksumVerify", {-1}}}),
         {},
         Cat({kHead, BootToVerify(), {"VEXABootLock()"}, kRollback, {"P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         Cat({{"VEXABootVerifyPatch(N): fail to copy checksum file.", "failed to verify images"},
              kRollbackLines,
              {Failed(21)}}),
         "backup2"},
        {"FinalLockFailsRunEndsThenRollsBack",
         {},
         Fails({{"VEXABootLock", {-1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, kStaging, kRollback, {"R:-21"}}),
         21,
         {kStart, kUpgrade, kDone, Failed(21)},
         Cat({{"fail to lock boot partition", kDone}, kRollbackLines, {Failed(21)}}),
         "backup2"},
        {"BiosUpdateFailsRollsBack",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, kRollback, {"P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         Cat({{"fail to upgrade BIOS"}, kRollbackLines, {Failed(21)}}),
         "backup2"},
        {"BiosPlacedWritesP90AndWaits",
         {},
         Fails({{"VEXABiosUpdate", {1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, {"P:90"}, kStaging, {"R:0"}}),
         0,
         {kStart, kUpgrade, kDone},
         {kDone},
         "marker rom backup2"},
        {"StagingFailsRollsBack",
         {"-x"},
         Fails({{"StageSystemArchive", {-1}}}),
         {},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"P:100", "C:0", "StageSystemArchive(/tmp/upd@te, /volume1, 4.2.1.3000, 1)"},
              kRollback,
              {"C:-26"}}),
         26,
         {kStart, kUpgrade, Failed(26)},
         Cat({{"Fail to move/extract hda1 and packages!!"}, kRollbackLines, {Failed(26)}}),
         "backup2"},
        {"GroupUpdateBiosFailsNoRollbackButCleanup",
         {"-g"},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30", "P:40",
               "VEXABootInstallPatch(0)", "P:60"},
              kLockToBios,
              {"P:-21"}}),
         21,
         {kStart, Failed(21)},
         {"fail to upgrade BIOS", Failed(21)},
         "marker rom backup2"},
        {"GroupUpdateSucceedsOnItsVolume",
         {"-g", "-v", "/volume2"},
         {},
         {},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30", "P:40",
               "VEXABootInstallPatch(0)", "P:60"},
              kLockToBios,
              {"P:100", "C:0", "UpdateConfigByEvent(/etc.defaults/VERSION, all, 0)", "C:100", "R:0", "R:0"}}),
         0,
         {kStart, kDone},
         {kDone},
         "marker rom backup1"},
        {"NetworkInstallRunsNoMigration",
         {"-g"},
         {},
         {.initrd = false},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30", "P:40",
               "VEXABootInstallPatch(0)", "P:60"},
              kLockToBios,
              {"P:100", "C:0", "C:100", "R:0", "R:0"}}),
         0,
         {kStart, kDone},
         {kDone},
         "marker rom backup2"},
        {"RawRunSucceeds",
         {"-r", "/volume1"},
         {},
         {},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30",
               "VEXABootBackupPatch()", "P:40", "VEXABootInstallPatch(1)", "P:60"},
              kLockToBios,
              {"P:100", "C:0", "UpdateConfigByEvent(/etc.defaults/VERSION, all, 0)", "C:100", "R:0", "R:0"}}),
         0,
         {kStart, kDone},
         {kDone},
         "marker rom backup2"},
        {"RawRunBiosFailsRollsBackOnItsVolume",
         {"-r", "/volume2"},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30",
               "VEXABootBackupPatch()", "P:40", "VEXABootInstallPatch(1)", "P:60"},
              kLockToBios,
              kRollback,
              {"P:-21"}}),
         21,
         {kStart, Failed(21)},
         Cat({{"fail to upgrade BIOS"}, kRollbackLines, {Failed(21)}}),
         "backup1"},
        {"RollbackUnlockFailsSkipsTheCleanup",
         {},
         Fails({{"VEXABiosUpdate", {-1}}, {"VEXABootUnlock", {0, -1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, {"VEXABootUnlock() [marker rom]", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "fail to rollback flash (mount)", Failed(21)},
         "marker rom backup1 backup2"},
        {"RollbackRestoreAndLockFailuresOnlyLogged",
         {},
         Fails({{"VEXABiosUpdate", {-1}}, {"VEXABootRestorePatch", {-1}}, {"VEXABootLock", {0, -1}}}),
         {},
         Cat({kHead, BootToVerify(), kLockToBios, kRollback, {"P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         Cat({{"fail to upgrade BIOS"},
              kRollbackLines,
              {"fail to rollback flash (restore)", "fail to rollback flash (unmount)", Failed(21)}}),
         "backup2"},
        {"RcPowerSettingMissing",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {.rc_power = std::nullopt},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXABootRestorePatch() [marker rom]", "VEXABootLock()",
               "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Failed to get RCPower status...",
          "fail to rollback bios", Failed(21)},
         "marker rom backup2"},
        {"RcPowerSettingTooLongForItsBuffer",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {.rc_power = "nononononononono"},  // 16 characters and the terminator: 17 bytes
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXABootRestorePatch() [marker rom]", "VEXABootLock()",
               "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Failed to get RCPower status...",
          "fail to rollback bios", Failed(21)},
         "marker rom backup2"},
        {"RcPowerOffCommandFails",
         {},
         Fails({{"VEXABiosUpdate", {-1}}, {"VEXAHWCommandSend", {-1}}}),
         {},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXAHWCommandSend(0x5600, 0, null) [marker rom]",
               "VEXABootRestorePatch() [marker rom]", "VEXABootLock()", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Failed to set RCPower off",
          "fail to rollback bios", Failed(21)},
         "marker rom backup2"},
        {"RcPowerOnIsLeftAlone",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {.rc_power = "yes"},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXABootRestorePatch() []", "VEXABootLock()", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Remove new bios ROM", Failed(21)},
         "backup2"},
        {"RcPowerValueMustBeExactlyNo",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {.rc_power = "No"},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXABootRestorePatch() []", "VEXABootLock()", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Remove new bios ROM", Failed(21)},
         "backup2"},
        {"MarkerMissingKeepsTheNewBiosImage",
         {},
         Fails({{"VEXABiosUpdate", {-1}}}),
         {.marker = false},
         Cat({kHead,
              BootToVerify("[rom]"),
              kLockToBios,
              {"VEXABootUnlock() [rom]", "VEXAHWCommandSend(0x5600, 0, null) [rom]",
               "VEXABootRestorePatch() [rom]", "VEXABootLock()", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Set RCPower off",
          "Can't remove /var/.updater_enable_rcpower", "fail to rollback bios", Failed(21)},
         "rom backup2"},
        // An image this run placed goes also when the RC-power side of the undo fails.
        {"PlacedBiosImageGoesWhenRcPowerSettingMissing",
         {},
         Fails({{"VEXABiosUpdate", {-1}}, {"VEXABiosImagePlaced", {1}}}),
         {.rc_power = std::nullopt},
         Cat({kHead,
              BootToVerify(),
              kLockToBios,
              {"VEXABootUnlock() [marker rom]", "VEXABootRestorePatch() [marker]", "VEXABootLock()",
               "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Failed to get RCPower status...",
          "fail to rollback bios", "Remove new bios ROM", Failed(21)},
         "marker backup2"},
        {"PlacedBiosImageGoesWhenMarkerMissing",
         {},
         Fails({{"VEXABiosUpdate", {-1}}, {"VEXABiosImagePlaced", {1}}}),
         {.marker = false},
         Cat({kHead,
              BootToVerify("[rom]"),
              kLockToBios,
              {"VEXABootUnlock() [rom]", "VEXAHWCommandSend(0x5600, 0, null) [rom]",
               "VEXABootRestorePatch() []", "VEXABootLock()", "P:-21"}}),
         21,
         {kStart, kUpgrade, Failed(21)},
         {"fail to upgrade BIOS", "Recover the RCpower setting", "Set RCPower off",
          "Can't remove /var/.updater_enable_rcpower", "fail to rollback bios", "Remove new bios ROM",
          Failed(21)},
         "backup2"},
        // The cleanup only logs: a backup folder that cannot be removed leaves the result.
        {"CleanupFailureIsOnlyLogged",
         {"-g", "-v", "/volume2"},
         {},
         {.volume2_read_only = true},
         Cat({kHeadNoAnalysis,
              {"VEXABootUnlock() [marker rom]", "P:10", "VEXABootInitPatch()", "P:30", "P:40",
               "VEXABootInstallPatch(0)", "P:60"},
              kLockToBios,
              {"P:100", "C:0", "UpdateConfigByEvent(/etc.defaults/VERSION, all, 0)", "C:100", "R:0", "R:0"}}),
         0,
         {kStart, kDone},
         {kDone, "fail to remove /volume2/vexab@ckup [1]"},
         "marker rom backup1 backup2"},
    };
    return cases;
}

class UpdateRunDriver : public UpdaterApplianceTest, public ::testing::WithParamInterface<Case> {
protected:
    // An appliance with a valid installed system and patch, a second volume, the RC-power
    // setting, the marker and a BIOS image on the boot partition's mount point as the BIOS
    // step would have left them, and a boot image backup folder on each volume.
    void Prepare(const Given &given) {
        appliance::Description spec = ApplianceDescription();
        spec.initrd = given.initrd;
        appliance::VolumeDesc second;
        second.path = "/volume2";
        second.size_bytes = 16 * appliance::kMiB;
        second.read_only = given.volume2_read_only;
        spec.volumes.push_back(second);
        for (appliance::VolumeDesc &v : spec.volumes)
            v.files.push_back(appliance::File("/vexab@ckup/zImage", "old kernel"));
        for (appliance::FileEntry &f : spec.files)
            if (f.path == "/etc/vexainfo.conf" && given.rc_power)
                f.contents += "enableRCPower=\"" + *given.rc_power + "\"\n";
        if (given.marker) spec.files.push_back(appliance::File(kMarker, ""));
        spec.files.push_back(appliance::File(kBootRom, "new BIOS image"));
        ASSERT_NO_FATAL_FAILURE(Start(spec));
    }

    // Runs the driver with the fakes in the appliance as "/tmp/upd@te/updater <args>";
    // its progress records and the fakes' calls go to `trail_fd`.
    appliance::RunResult RunDriver(const Texts &args, const Script &script, int trail_fd) {
        g_script = script;
        g_calls.clear();
        g_callFd = trail_fd;
        Texts storage{std::string(kPatchDir) + "/updater"};
        storage.insert(storage.end(), args.begin(), args.end());
        appliance::RunResult r = app_->RunFunction([&storage, trail_fd] {
            ::openlog("updater", LOG_PID, LOG_USER);
            UpdateProgressTapForTest(trail_fd);
            std::vector<char *> argv;
            for (std::string &a : storage) argv.push_back(a.data());
            argv.push_back(nullptr);
            return UpdateRunWith(static_cast<int>(storage.size()), argv.data(), kFakeStages);
        });
        g_callFd = -1;
        app_->PumpCaptures(50);
        return r;
    }

    // The run's trail read from the trail pipe (see the top of this file).
    static Texts ParseTrail(const std::string &stream, std::string *rest) {
        static const std::regex item(R"re(^(?:([APCR]:-?\d+):      |#([^\n]*)\n))re");
        Texts out;
        std::string s = stream;
        std::smatch m;
        while (std::regex_search(s, m, item)) {
            out.push_back(m[1].matched ? m[1].str() : m[2].str());
            s = m.suffix();
        }
        *rest = s;
        return out;
    }

    // The update log's messages; every line must carry a timestamp and a tab.
    ::testing::AssertionResult UpdateLogMessages(Texts *out) {
        static const std::regex line(R"re(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t(.*)$)re");
        const std::string text = UpdateLog();
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            if (end == std::string::npos)
                return ::testing::AssertionFailure() << "unterminated line in:\n" << text;
            const std::string l = text.substr(start, end - start);
            std::smatch m;
            if (!std::regex_match(l, m, line))
                return ::testing::AssertionFailure() << "malformed line \"" << l << "\"";
            out->push_back(m[1]);
            start = end + 1;
        }
        return ::testing::AssertionSuccess();
    }

    // The run's syslog lines at `priority`, without the "module:line " prefix, and with
    // the line number in a leading "Function(line):" written as N.
    Texts DriverLines(int priority) {
        static const std::regex module("^[a-z_]+:[0-9]+ ");
        static const std::regex function_line(R"re(^(\w+)\(\d+\):)re");
        Texts out;
        for (const appliance::SyslogLine &l : app_->syslog()) {
            if (l.priority != priority) continue;
            std::string text = l.text;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            text = std::regex_replace(text, module, "", std::regex_constants::format_first_only);
            text = std::regex_replace(text, function_line, "$1(N):", std::regex_constants::format_first_only);
            out.push_back(text);
        }
        return out;
    }

    // Which of the marker, the BIOS image and the two backup folders exist.
    std::string Left() const {
        std::string out;
        const std::pair<const char *, const char *> items[] = {{"marker", kMarker},
                                                               {"rom", kBootRom},
                                                               {"backup1", "/volume1/vexab@ckup"},
                                                               {"backup2", "/volume2/vexab@ckup"}};
        for (const auto &[name, path] : items)
            if (Exists(path)) out += out.empty() ? name : std::string(" ") + name;
        return out;
    }
};

::testing::AssertionResult InOrder(const Texts &want, const Texts &got) {
    size_t at = 0;
    for (const std::string &w : want) {
        while (at < got.size() && got[at] != w) ++at;
        if (at == got.size()) {
            ::testing::AssertionResult r = ::testing::AssertionFailure();
            r << "\"" << w << "\" missing or out of order among:";
            for (const std::string &g : got) r << "\n  " << g;
            return r;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

size_t Count(const Texts &lines, const std::string &text, bool prefix) {
    size_t n = 0;
    for (const std::string &l : lines) n += prefix ? l.rfind(text, 0) == 0 : l == text;
    return n;
}

std::string Join(const Texts &lines) {
    std::string out;
    for (const std::string &l : lines) out += "\n  " + l;
    return out;
}

TEST_P(UpdateRunDriver, Run) {
    const Case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.given));

    // What the run writes stays in the pipe until read after it.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    vlibc::UniqueFd pipe(fds[0]), tap(fds[1]);
    ASSERT_EQ(::fcntl(pipe.get(), F_SETFL, O_NONBLOCK), 0);

    const auto began = std::chrono::steady_clock::now();
    const appliance::RunResult r = RunDriver(c.args, c.script, tap.get());
    const auto took = std::chrono::steady_clock::now() - began;

    std::string stream;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe.get(), buf, sizeof buf)) > 0;)
        stream.append(buf, static_cast<size_t>(n));
    std::string rest;
    const Texts trail = ParseTrail(stream, &rest);
    EXPECT_EQ(Join(trail), Join(c.trail));
    EXPECT_EQ(rest, "") << "unreadable part of the trail";

    EXPECT_EQ(r.exit_code, c.status) << r.Describe();

    Texts messages;
    EXPECT_TRUE(UpdateLogMessages(&messages));
    EXPECT_EQ(Join(messages), Join(c.update_log));

    const Texts errors = DriverLines(LOG_ERR);
    EXPECT_TRUE(InOrder(c.syslog, errors));
    for (const std::string &known : kKnownLines)
        EXPECT_EQ(Count(errors, known, false), Count(c.syslog, known, false))
            << "\"" << known << "\" among:" << Join(errors);
    for (const std::string &known : kKnownPrefixes)
        EXPECT_EQ(Count(errors, known, true), Count(c.syslog, known, true))
            << "\"" << known << "...\" among:" << Join(errors);
    const Texts infos = DriverLines(LOG_INFO);
    EXPECT_EQ(Count(infos, "Factory Partition is updated", false), c.factory_line ? 1u : 0u) << Join(infos);

    EXPECT_EQ(Left(), c.left);

    // After P 90 the run waits five seconds; no other run waits that long.
    const bool waits = Count(c.trail, "P:90", false) == 1;
    if (waits) {
        EXPECT_GE(took, std::chrono::seconds(5));
    } else {
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunDriver, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// The progress file as the front end reads it at the end of a run: a plain file now, read
// with its shared lock, and the code named by its message key. The fakes report their calls
// to a file of their own here.
class UpdateRunFrontEnd : public UpdaterApplianceTest {};

TEST_F(UpdateRunFrontEnd, ReadsTheFinalRecord) {
    struct FrontEndCase {
        const char *name;
        Script script;
        appliance::ProgressRecord record;
        const char *key;
    };
    const FrontEndCase cases[] = {
        {"success", {}, {'R', 0}, "upgrade_success"},
        {"final lock fails", Fails({{"VEXABootLock", {-1}}}), {'R', -21}, "error_update_unknown"},
        {"staging fails", Fails({{"StageSystemArchive", {-1}}}), {'C', -26}, "error_patch"},
        {"install fails", Fails({{"VEXABootInstallPatch", {-1}}}), {'P', -16}, "error_bootmedia_space"},
    };
    for (const FrontEndCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
        g_script = c.script;
        g_calls.clear();
        g_callSink = "/tmp/stage.calls";
        const appliance::RunResult r = app_->RunFunction([] {
            ::openlog("updater", LOG_PID, LOG_USER);
            std::string program = std::string(kPatchDir) + "/updater";
            char *argv[] = {program.data(), nullptr};
            return UpdateRunWith(1, argv, kFakeStages);
        });
        appliance::ProgressRecord record;
        ASSERT_EQ(appliance::ReadProgressFile(app_->HostPath(kUpdateProgressPath), &record),
                  appliance::ProgressRead::kOk);
        EXPECT_EQ(record, c.record) << record.letter << ":" << record.value;
        EXPECT_TRUE(appliance::IsFinalRecord(record));
        EXPECT_EQ(r.exit_code, appliance::ResultCode(record)) << r.Describe();
        EXPECT_STREQ(appliance::MessageKey(appliance::ResultCode(record)), c.key);
        // The stages did run (through the fakes), up to the one that failed at least.
        EXPECT_NE(File("/tmp/stage.calls").find("#VEXABootInstallPatch(0)\n"), std::string::npos)
            << File("/tmp/stage.calls");
    }
}

// ---------------------------------------------------------------------------------------
// Exclusion between runs: the locks each kind of run holds while its stages run, and a
// migration run that finds its lock taken.

// "lock_update_run held, lock_update_config free": what a process other than the run sees.
std::string LockStates() {
    std::string out;
    for (const char *name : {kUpdateRunLock, kMigrationRunLock}) {
        const std::string path = std::string("/tmp/lock/") + name;
        vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
        // A new open file description conflicts with the run's own, as another process would.
        const bool held = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        out += std::string(out.empty() ? "" : ", ") + name + (held ? " held" : " free");
    }
    return out;
}

int ProbeLocksAtMigration(const char *, const char *, int) {
    Record("locks at the migrations: " + LockStates());
    return 0;
}

class UpdateRunLocks : public UpdaterApplianceTest {
protected:
    appliance::RunResult RunWith(const Texts &args, const UpdateStages &stages, int lock_wait = -1) {
        g_script = {};
        g_calls.clear();
        g_callSink = "/tmp/stage.calls";
        Texts storage{std::string(kPatchDir) + "/updater"};
        storage.insert(storage.end(), args.begin(), args.end());
        appliance::RunResult r = app_->RunFunction([&storage, &stages, lock_wait] {
            ::openlog("updater", LOG_PID, LOG_USER);
            UpdateRunSetLockWaitForTest(lock_wait);
            std::vector<char *> argv;
            for (std::string &a : storage) argv.push_back(a.data());
            argv.push_back(nullptr);
            return UpdateRunWith(static_cast<int>(storage.size()), argv.data(), stages);
        });
        app_->PumpCaptures(50);
        return r;
    }
};

TEST_F(UpdateRunLocks, AreHeldWhileTheStagesRun) {
    struct LockCase {
        const char *name;
        Texts args;
        const char *seen;
    };
    const LockCase cases[] = {
        {"update run", {}, "#locks at the migrations: lock_update_run held, lock_update_config held\n"},
        {"migration run",
         {"-c", "before_service_start", "-p", "/etc.defaults/VERSION"},
         "#locks at the migrations: lock_update_run free, lock_update_config held\n"},
    };
    UpdateStages probe = kFakeStages;
    probe.updateConfigByEvent = ProbeLocksAtMigration;
    for (const LockCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
        const appliance::RunResult r = RunWith(c.args, probe);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_NE(File("/tmp/stage.calls").find(c.seen), std::string::npos) << File("/tmp/stage.calls");
    }
}

// A migration run waits for its lock (bounded), then fails loudly without running any
// migration and without a report: the holder (an update) owns the progress file.
TEST_F(UpdateRunLocks, MigrationRunFindingItsLockTakenFailsAfterItsWait) {
    appliance::Description spec = ApplianceDescription();
    spec.files.push_back(Put("/tmp/update.progress", "C:16:      "));
    spec.files.push_back(Put("/tmp/lock/.keep", ""));
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    vlibc::UniqueFd held(
        ::open(app_->HostPath("/tmp/lock/lock_update_config").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

    const appliance::RunResult r =
        RunWith({"-c", "before_service_start", "-p", "/etc.defaults/VERSION"}, kFakeStages, 1);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_EQ(File("/tmp/stage.calls"), "(missing)") << "a migration ran";
    EXPECT_EQ(Progress(), "C:16:      ");
    EXPECT_TRUE(LoggedMatching("waiting up to 1 seconds for /tmp/lock/lock_update_config: .*"));
    EXPECT_TRUE(
        LoggedMatching("an update or a configuration migration still runs after 1 seconds "
                       "\\(/tmp/lock/lock_update_config: .*\\): no migration done"));
    EXPECT_NE(r.err.find("updater: an update or a configuration migration still runs"), std::string::npos)
        << r.err;

    // Once the holder is gone, the same run goes through.
    held.reset();
    const appliance::RunResult again =
        RunWith({"-c", "before_service_start", "-p", "/etc.defaults/VERSION"}, kFakeStages, 1);
    EXPECT_EQ(again.exit_code, 0) << again.Describe();
    EXPECT_NE(
        File("/tmp/stage.calls").find("#UpdateConfigByEvent(/etc.defaults/VERSION, before_service_start, 1)"),
        std::string::npos)
        << File("/tmp/stage.calls");
}

}  // namespace
