// The dispatcher with every migration action replaced by a fake that records its call:
// which actions a dispatch runs, in which order, and what it returns.
//
// The fakes are defined here, so the linker takes them instead of the library's actions.
#include "updater/migration/update_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/file_fixture.h"
#include "updater/migration/backup_schedule_migration.h"
#include "updater/migration/ddns_migration.h"
#include "updater/migration/disk_test_crontab_migration.h"
#include "updater/migration/file_sharing_migration.h"
#include "updater/migration/network_migration.h"
#include "updater/migration/password_migration.h"
#include "updater/migration/system_file_migration.h"
#include "updater/migration/time_migration.h"

namespace {

std::vector<std::string> g_ran;
std::set<std::string> g_failing;

int Ran(const char *name) {
    g_ran.emplace_back(name);
    return g_failing.count(name) ? -1 : 0;
}

// The tables as they must be walked.
const std::vector<std::string> kMain = {
    "UpdateUnlinkManUtil",
    "UpdateUnlinkOldPHPConf",
    "UpdateCrondConf",
    "UpdateTimeZone",
    "UpdateSslInterCert",
    "UpdateBkpConf",
    "UpdateApacheAltPortConf",
    "UpdateEventPassToCrypted",
    "UpdateSmbPasswd",
    "RemovePackageRcScripts",
    "UpdateEventPassRecode",
    "UpdateSmsPasswd",
    "UpdateNtpToNtpd",
    "UpdateSnmpdConf",
    "UpdateRecycleBinConf",
    "BackupMailServerConf",
    "UpdateNtpdToNtpClient",
    "MigrateDomainDns",
    "UpdateDDNSConf",
    "UpdateNtpConf",
    "MigrateSmartTasks",
    "UpdateGuestNetConf",
    "UpdateNsswitchConf",
    "UpdatePoweroffTask",
    "UpdateTftpFirewallService",
    "UpdateSmbMaxProtocol",
    "MigrateBackupSchedules",
    "UpdateBackupTaskCommands",
};
const std::vector<unsigned> kMainBuilds = {0,    0,    0,    0,    2170, 2173, 2177, 2178, 2198, 2201,
                                           2205, 2205, 2520, 2532, 2534, 2558, 2615, 2615, 2636, 3199,
                                           3134, 3142, 3157, 3174, 3174, 3186, 3187, 3202};
// Row 2 of the boot-stage table has no action of its own and records nothing.
const std::vector<std::string> kBoot = {
    "MigrateSetConfigureToNo",    "",
    "MigrateCheckInfoMaxLanPort", "MigrateCheckDomainConf",
    "RemovePciWifiConf",          "UpdateSataDeepSleep",
    "UpdateSmbMaxProtocol",
};
const std::vector<int> kBootStages = {2, 4, 1, 2, 1, 4, 4};

// Rows first..last (numbered from 1, as the tables are) of a table, skipping row 2 of the
// boot-stage table.
std::vector<std::string> Rows(const std::vector<std::string> &table, std::vector<int> rows) {
    std::vector<std::string> out;
    for (int r : rows)
        if (!table[r - 1].empty()) out.push_back(table[r - 1]);
    return out;
}
std::vector<int> Range(int first, int last) {
    std::vector<int> r;
    for (int i = first; i <= last; ++i) r.push_back(i);
    return r;
}
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DispatchTest : public vos_test::TempDirTest {
protected:
    void SetUp() override {
        g_ran.clear();
        g_failing.clear();
    }
    std::string Version(const std::string &build) {
        return Write("VERSION", "majorversion=\"4\"\nbuildnumber=\"" + build + "\"\n");
    }
};

TEST(UpdateConfigTables, HoldTheRowsInTheirOrder) {
    const auto main = UpdateConfigMainTable();
    ASSERT_EQ(main.size(), kMain.size() + 1);
    for (size_t i = 0; i < kMain.size(); ++i) {
        EXPECT_EQ(main[i].build, kMainBuilds[i]) << "row " << i + 1;
        EXPECT_EQ(main[i].stage, kUpdateStageBeforeServiceStart) << "row " << i + 1;
        g_ran.clear();
        ASSERT_NE(main[i].action, nullptr) << "row " << i + 1;
        EXPECT_EQ(main[i].action(), 0);
        EXPECT_EQ(g_ran, std::vector<std::string>{kMain[i]}) << "row " << i + 1;
    }
    EXPECT_EQ(main.back().action, nullptr);
    const auto boot = UpdateConfigBootStageTable();
    ASSERT_EQ(boot.size(), kBoot.size() + 1);
    for (size_t i = 0; i < kBoot.size(); ++i) {
        EXPECT_EQ(boot[i].build, 0u) << "row " << i + 1;
        EXPECT_EQ(boot[i].stage, kBootStages[i]) << "row " << i + 1;
        g_ran.clear();
        ASSERT_NE(boot[i].action, nullptr) << "row " << i + 1;
        EXPECT_EQ(boot[i].action(), 0) << "row " << i + 1;
        EXPECT_EQ(g_ran, Rows(kBoot, {static_cast<int>(i) + 1})) << "row " << i + 1;
    }
    EXPECT_EQ(boot.back().action, nullptr);
}

TEST(UpdateConfigStageNumber, TakesOnlyTheExactNames) {
    const std::pair<const char *, int> cases[] = {
        {"before_network_start", 1},
        {"before_space_assemble", 2},
        {"before_scemd_start", 3},
        {"before_service_start", 4},
        {"all", 5},
        {"All", 0},
        {"all ", 0},
        {"", 0},
        {"before_service", 0},
        {nullptr, 0},
    };
    for (const auto &[name, number] : cases)
        EXPECT_EQ(UpdateConfigStageNumber(name), number) << (name ? name : "(null)");
}

struct DispatchCase {
    const char *name;
    std::string build;
    const char *stage;
    int boot_stage;
    std::vector<std::string> ran;
    int result;
};

TEST_F(DispatchTest, RunsTheMatchingActionsInTableOrder) {
    const std::vector<std::string> always = Rows(kMain, Range(1, 4));
    const DispatchCase cases[] = {
        {"2205 before_service_start from -c", "2205", "before_service_start", 1,
         Join(Join(always, Rows(kMain, Range(11, 28))), Rows(kBoot, {2, 6, 7})), 0},
        {"3203 all from an update run", "3203", "all", 0, always, 0},
        {"3200: 3202 runs, 3199 does not", "3200", "all", 0, Join(always, Rows(kMain, {28})), 0},
        {"3199 before_service_start: 3199 runs after 3186..3174 are skipped", "3199", "before_service_start",
         0, Join(always, Rows(kMain, {20, 28})), 0},
        {"before_network_start from -c", "2000", "before_network_start", 1, Rows(kBoot, {3, 5}), 0},
        {"before_network_start from an update run", "2000", "before_network_start", 0, {}, 0},
        {"before_scemd_start", "2000", "before_scemd_start", 1, {}, 0},
        {"before_space_assemble from -c", "3300", "before_space_assemble", 1, Rows(kBoot, {1, 4}), 0},
        {"-c all: every matching main row, then the whole boot-stage table", "2636", "all", 1,
         Join(Join(always, Rows(kMain, Range(19, 28))), Rows(kBoot, Range(1, 7))), 0},
        {"2170 exactly still runs its own row", "2170", "all", 0, Rows(kMain, Range(1, 28)), 0},
        {"-5 is above every build as unsigned", "-5", "all", 1, Join(always, Rows(kBoot, Range(1, 7))), 0},
        {"leading blanks and a sign", "  +2205", "all", 0, Join(always, Rows(kMain, Range(11, 28))), 0},
        {"digits before other text", "3200abc", "all", 0, Join(always, Rows(kMain, {28})), 0},
        {"a value beyond 32 bits is held at the top, not wrapped", "4294967296", "all", 0, always, 0},
        {"buildnumber abc", "abc", "all", 1, {}, -1},
        {"buildnumber 0", "0", "all", 1, {}, -1},
        {"empty buildnumber", "", "all", 1, {}, -1},
    };
    for (const DispatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        g_ran.clear();
        EXPECT_EQ(UpdateConfigByEvent(Version(c.build).c_str(), c.stage, c.boot_stage), c.result);
        EXPECT_EQ(g_ran, c.ran);
    }
}

TEST_F(DispatchTest, RefusesBadParametersBeforeAnyAction) {
    const std::string version = Version("2000");
    const std::string missing = Path("missing");
    const std::string no_key = Write("NOKEY", "majorversion=\"4\"\n");
    struct Case {
        const char *name;
        const char *file;
        const char *stage;
    } cases[] = {
        {"no version file", nullptr, "all"},
        {"empty version file path", "", "all"},
        {"no stage", version.c_str(), nullptr},
        {"stage All", version.c_str(), "All"},
        {"stage with a trailing blank", version.c_str(), "all "},
        {"empty stage", version.c_str(), ""},
        {"missing version file", missing.c_str(), "all"},
        {"version file without buildnumber", no_key.c_str(), "all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_ran.clear();
        EXPECT_EQ(UpdateConfigByEvent(c.file, c.stage, 1), -1);
        EXPECT_TRUE(g_ran.empty());
    }
}

TEST_F(DispatchTest, AFailingActionDoesNotStopTheWalk) {
    const std::string version = Version("2205");
    const struct {
        const char *failing;
    } cases[] = {{"UpdateSnmpdConf"}, {"UpdateUnlinkManUtil"}, {"UpdateSataDeepSleep"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        g_ran.clear();
        g_failing = {c.failing};
        EXPECT_EQ(UpdateConfigByEvent(version.c_str(), "before_service_start", 1), -1);
        EXPECT_EQ(g_ran,
                  Join(Join(Rows(kMain, Range(1, 4)), Rows(kMain, Range(11, 28))), Rows(kBoot, {2, 6, 7})));
    }
}

TEST(UpdateConfigEntryRule, ComparesTheBuildAsUnsigned) {
    static int calls;
    calls = 0;
    const UPDT_CONFIG_ENTRY ok{2205, [] { return ++calls, 0; }, kUpdateStageBeforeServiceStart};
    const UPDT_CONFIG_ENTRY fails{0, [] { return ++calls, -7; }, kUpdateStageBeforeNetworkStart};
    const UPDT_CONFIG_ENTRY positive{3000, [] { return ++calls, 5; }, kUpdateStageBeforeServiceStart};
    struct Case {
        const char *name;
        const UPDT_CONFIG_ENTRY *entry;
        int prev_build;
        int stage;
        int calls;
        int result;
    } cases[] = {
        {"equal build runs", &ok, 2205, 4, 1, 0},
        {"older build runs", &ok, 1, 4, 1, 0},
        {"newer build skipped", &ok, 2206, 4, 0, 0},
        {"negative build skipped", &ok, -1, 4, 0, 0},
        {"other stage skipped", &ok, 2000, 1, 0, 0},
        {"all matches every stage", &ok, 2000, 5, 1, 0},
        {"stamped 0 runs for its stage", &fails, 9999, 1, 1, -1},
        {"stamped 0 runs for all", &fails, -5, 5, 1, -1},
        {"stamped 0 skipped for another stage", &fails, 9999, 4, 0, 0},
        {"a positive result is a success", &positive, 2000, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        EXPECT_EQ(UpdateConfigEntry(c.entry, c.prev_build, c.stage), c.result);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace

// The fakes of every action.
#define FAKE_ACTION(name) \
    int name() { return Ran(#name); }
FAKE_ACTION(UpdateUnlinkManUtil)
FAKE_ACTION(UpdateUnlinkOldPHPConf)
FAKE_ACTION(UpdateSataDeepSleep)
FAKE_ACTION(UpdateSslInterCert)
FAKE_ACTION(BackupMailServerConf)
FAKE_ACTION(UpdateSnmpdConf)
FAKE_ACTION(RemovePackageRcScripts)
FAKE_ACTION(UpdateApacheAltPortConf)
FAKE_ACTION(UpdateTftpFirewallService)
FAKE_ACTION(UpdateBkpConf)
FAKE_ACTION(MigrateBackupSchedules)
FAKE_ACTION(UpdateBackupTaskCommands)
FAKE_ACTION(UpdateCrondConf)
FAKE_ACTION(MigrateSmartTasks)
FAKE_ACTION(UpdatePoweroffTask)
FAKE_ACTION(UpdateTimeZone)
FAKE_ACTION(UpdateNtpToNtpd)
FAKE_ACTION(UpdateNtpdToNtpClient)
FAKE_ACTION(UpdateNtpConf)
FAKE_ACTION(MigrateDomainDns)
FAKE_ACTION(UpdateGuestNetConf)
FAKE_ACTION(MigrateCheckInfoMaxLanPort)
FAKE_ACTION(RemovePciWifiConf)
FAKE_ACTION(UpdateSmbPasswd)
FAKE_ACTION(UpdateRecycleBinConf)
FAKE_ACTION(UpdateNsswitchConf)
FAKE_ACTION(UpdateSmbMaxProtocol)
FAKE_ACTION(MigrateSetConfigureToNo)
FAKE_ACTION(MigrateCheckDomainConf)
FAKE_ACTION(UpdateEventPassToCrypted)
FAKE_ACTION(UpdateEventPassRecode)
FAKE_ACTION(UpdateSmsPasswd)
FAKE_ACTION(UpdateDDNSConf)
