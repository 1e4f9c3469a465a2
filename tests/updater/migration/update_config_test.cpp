// The dispatcher over tables whose actions are fakes that record their call: which
// actions a dispatch runs, in which order, and what it returns. The fake tables copy the
// program's tables row for row (build and stage) and swap only the actions.
#include "updater/migration/update_config.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <utility>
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

// Checks the dispatcher that picks update actions by build number and stage. Two constant row
// lists hold the expected actions; the real tables are compared with them, and copies of the real
// tables carry fakes that write their names to g_ran. A dispatch over the copies thus shows what
// ran and in which order, without touching the system. g_ran and g_failing are shared by all the
// fakes, so g_ran has to be emptied before each dispatch whose record is compared. Expected
// records are put together from row numbers by Rows, Range and Join.
std::vector<std::string> g_ran;
// Names of the actions whose fakes shall fail. UpdateSmbMaxProtocol stands in both tables, so its
// name here would make both of its rows fail.
std::set<std::string> g_failing;

int Ran(const char *name) {
    // The name is recorded before the result is chosen, so a failing action still shows up in
    // g_ran.
    g_ran.emplace_back(name);
    return g_failing.count(name) ? -1 : 0;
}

// One expected row. The name identifies the row in g_ran and g_failing; the action is there to be
// compared with the real table and is not called through this struct.
struct Row {
    const char *name;  // "" for the boot-stage row without an action of its own
    UpdateConfigAction action;
};

// The tables as they must be walked.
constexpr Row kMainRows[] = {
    {"UpdateUnlinkManUtil", UpdateUnlinkManUtil},
    {"UpdateUnlinkOldPHPConf", UpdateUnlinkOldPHPConf},
    {"UpdateCrondConf", UpdateCrondConf},
    {"UpdateTimeZone", UpdateTimeZone},
    {"UpdateSslInterCert", UpdateSslInterCert},
    {"UpdateBkpConf", UpdateBkpConf},
    {"UpdateApacheAltPortConf", UpdateApacheAltPortConf},
    {"UpdateEventPassToCrypted", UpdateEventPassToCrypted},
    {"UpdateSmbPasswd", UpdateSmbPasswd},
    {"RemovePackageRcScripts", RemovePackageRcScripts},
    {"UpdateEventPassRecode", UpdateEventPassRecode},
    {"UpdateSmsPasswd", UpdateSmsPasswd},
    {"UpdateNtpToNtpd", UpdateNtpToNtpd},
    {"UpdateSnmpdConf", UpdateSnmpdConf},
    {"UpdateRecycleBinConf", UpdateRecycleBinConf},
    {"BackupMailServerConf", BackupMailServerConf},
    {"UpdateNtpdToNtpClient", UpdateNtpdToNtpClient},
    {"MigrateDomainDns", MigrateDomainDns},
    {"UpdateDDNSConf", UpdateDDNSConf},
    {"UpdateNtpConf", UpdateNtpConf},
    {"MigrateSmartTasks", MigrateSmartTasks},
    {"UpdateGuestNetConf", UpdateGuestNetConf},
    {"UpdateNsswitchConf", UpdateNsswitchConf},
    {"UpdatePoweroffTask", UpdatePoweroffTask},
    {"UpdateTftpFirewallService", UpdateTftpFirewallService},
    {"UpdateSmbMaxProtocol", UpdateSmbMaxProtocol},
    {"MigrateBackupSchedules", MigrateBackupSchedules},
    {"UpdateBackupTaskCommands", UpdateBackupTaskCommands},
};
// Build stamps, matched to kMainRows by position, so a row added to one list needs its entry at
// the same place in the other. The stamps do not rise steadily: 3199 in row 20 comes before 3134
// in row 21. A walk therefore cannot stop at the first row that is too old.
const std::vector<unsigned> kMainBuilds = {0,    0,    0,    0,    2170, 2173, 2177, 2178, 2198, 2201,
                                           2205, 2205, 2520, 2532, 2534, 2558, 2615, 2615, 2636, 3199,
                                           3134, 3142, 3157, 3174, 3174, 3186, 3187, 3202};
// Row 2 of the boot-stage table has no action of its own and records nothing.
constexpr Row kBootRows[] = {
    {"MigrateSetConfigureToNo", MigrateSetConfigureToNo},
    {"", nullptr},
    {"MigrateCheckInfoMaxLanPort", MigrateCheckInfoMaxLanPort},
    {"MigrateCheckDomainConf", MigrateCheckDomainConf},
    {"RemovePciWifiConf", RemovePciWifiConf},
    {"UpdateSataDeepSleep", UpdateSataDeepSleep},
    {"UpdateSmbMaxProtocol", UpdateSmbMaxProtocol},
};
// Stages of kBootRows by position. Stage 1 picks rows 3 and 5, stage 2 rows 1 and 4, stage 4 rows
// 2, 6 and 7. No row has stage 3, which is why before_scemd_start runs nothing.
const std::vector<int> kBootStages = {2, 4, 1, 2, 1, 4, 4};

std::vector<std::string> Names(const Row *rows, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.emplace_back(rows[i].name);
    return out;
}
const std::vector<std::string> kMain = Names(kMainRows, std::size(kMainRows));
const std::vector<std::string> kBoot = Names(kBootRows, std::size(kBootRows));

// The fake of row I: records the row's name (nothing for a row without a name).
template <size_t I>
int FakeMainRow() {
    // The row number has to be a template argument: an action is a plain function without
    // parameters, so each row needs a function of its own to know its name.
    return Ran(kMainRows[I].name);
}
template <size_t I>
int FakeBootRow() {
    // Row 2 succeeds without a record, and Rows leaves out empty names in the same way, so
    // expected and actual lists agree.
    return kBootRows[I].name[0] != '\0' ? Ran(kBootRows[I].name) : 0;
}

// A copy of `real` with row I's action replaced by fake<I>, end marker included.
template <size_t... I>
std::vector<UPDT_CONFIG_ENTRY> FakeTable(std::span<const UPDT_CONFIG_ENTRY> real,
                                         const std::array<UpdateConfigAction, sizeof...(I)> &fakes,
                                         std::index_sequence<I...>) {
    std::vector<UPDT_CONFIG_ENTRY> table;
    // A table of another length gives an empty copy instead of reading past its end. The fold
    // below it runs from left to right, so the copies keep the order of the rows.
    if (real.size() != sizeof...(I) + 1) return table;  // HoldTheRowsInTheirOrder says why
    ((table.push_back({real[I].build, fakes[I], real[I].stage})), ...);
    // The end marker is a row with a null action, as in the real tables.
    table.push_back({0, nullptr, 0});
    return table;
}
template <size_t... I>
std::array<UpdateConfigAction, sizeof...(I)> MainFakes(std::index_sequence<I...>) {
    return {&FakeMainRow<I>...};
}
template <size_t... I>
std::array<UpdateConfigAction, sizeof...(I)> BootFakes(std::index_sequence<I...>) {
    return {&FakeBootRow<I>...};
}
using MainRows = std::make_index_sequence<std::size(kMainRows)>;
using BootRows = std::make_index_sequence<std::size(kBootRows)>;
// Build and stage are taken from the real table and not from kMainBuilds, so the dispatch tests
// run against the stamps the program really uses.
const std::vector<UPDT_CONFIG_ENTRY> kFakeMain =
    FakeTable(UpdateConfigMainTable(), MainFakes(MainRows{}), MainRows{});
const std::vector<UPDT_CONFIG_ENTRY> kFakeBoot =
    FakeTable(UpdateConfigBootStageTable(), BootFakes(BootRows{}), BootRows{});
const UpdateConfigTableSet kFakeTables{kFakeMain, kFakeBoot};

// Runs the dispatcher under test over the fake tables. A nonzero boot_stage lets it walk the
// boot-stage table as well, after the main one.
int Dispatch(const char *version_file, const char *stage, int boot_stage) {
    return UpdateConfigByEventWith(version_file, stage, boot_stage, kFakeTables);
}

// Rows first..last (numbered from 1, as the tables are) of a table, skipping row 2 of the
// boot-stage table.
std::vector<std::string> Rows(const std::vector<std::string> &table, std::vector<int> rows) {
    // The result follows the order of the given numbers, not that of the table. Numbers must lie
    // between 1 and the table size, since r - 1 is used as an index unchecked.
    std::vector<std::string> out;
    for (int r : rows)
        if (!table[r - 1].empty()) out.push_back(table[r - 1]);
    return out;
}
// Both ends are included: Range(11, 28) gives 18 numbers. A first above last gives an empty list.
std::vector<int> Range(int first, int last) {
    std::vector<int> r;
    for (int i = first; i <= last; ++i) r.push_back(i);
    return r;
}
// The first list is taken by value, so appending to it leaves the caller's list, such as always,
// unchanged.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a scratch folder for its version file and clears what an earlier test left in
// the two globals.
class DispatchTest : public vos_test::TempDirTest {
protected:
    void SetUp() override {
        g_ran.clear();
        g_failing.clear();
    }
    // The build goes in as raw text, so a case can also pass blanks, a sign, letters or nothing at
    // all.
    std::string Version(const std::string &build) {
        return Write("VERSION", "majorversion=\"4\"\nbuildnumber=\"" + build + "\"\n");
    }
};

TEST(UpdateConfigTables, HoldTheRowsInTheirOrder) {
    const auto main = UpdateConfigMainTable();
    // One more than the expected rows, for the end marker. This has to be an ASSERT, because the
    // loop indexes the table by the expected count.
    ASSERT_EQ(main.size(), kMain.size() + 1);
    for (size_t i = 0; i < kMain.size(); ++i) {
        EXPECT_EQ(main[i].build, kMainBuilds[i]) << "row " << i + 1;
        // Every main row belongs to stage 4, so of the single stages only before_service_start can
        // reach this table.
        EXPECT_EQ(main[i].stage, kUpdateStageBeforeServiceStart) << "row " << i + 1;
        EXPECT_EQ(main[i].action, kMainRows[i].action) << "row " << i + 1 << " is not " << kMain[i];
    }
    EXPECT_EQ(main.back().action, nullptr);
    const auto boot = UpdateConfigBootStageTable();
    ASSERT_EQ(boot.size(), kBoot.size() + 1);
    for (size_t i = 0; i < kBoot.size(); ++i) {
        // Boot-stage rows carry build 0 and so run for any accepted build; the stage alone
        // decides.
        EXPECT_EQ(boot[i].build, 0u) << "row " << i + 1;
        EXPECT_EQ(boot[i].stage, kBootStages[i]) << "row " << i + 1;
        ASSERT_NE(boot[i].action, nullptr) << "row " << i + 1;
        // The row without a known action cannot be compared by address, so it is called and must
        // return 0. The other real actions are only compared, never called here, as they would
        // change the machine running the test.
        if (kBootRows[i].action != nullptr)
            EXPECT_EQ(boot[i].action, kBootRows[i].action) << "row " << i + 1 << " is not " << kBoot[i];
        else
            EXPECT_EQ(boot[i].action(), 0) << "row " << i + 1 << " does nothing and succeeds";
    }
    EXPECT_EQ(boot.back().action, nullptr);
    // The default set is these two tables.
    EXPECT_EQ(UpdateConfigDefaultTables().main.data(), main.data());
    // Equal data pointers mean that the default set refers to the same tables and not to copies of
    // them.
    EXPECT_EQ(UpdateConfigDefaultTables().boot_stage.data(), boot.data());
    // The fakes copy them row for row.
    ASSERT_EQ(kFakeMain.size(), main.size());
    // A length mismatch left the fake table empty, so these size checks catch it before a dispatch
    // result could mislead.
    ASSERT_EQ(kFakeBoot.size(), boot.size());
}

TEST(UpdateConfigStageNumber, TakesOnlyTheExactNames) {
    // Upper case, a trailing blank and a mere prefix of a name all give 0, the number for no
    // stage, and so does a null pointer.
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

// One dispatch: the buildnumber text, the stage name and boot_stage go in; the recorded names and
// the return value are expected out.
struct DispatchCase {
    const char *name;
    std::string build;
    const char *stage;
    int boot_stage;
    std::vector<std::string> ran;
    int result;
};

TEST_F(DispatchTest, RunsTheMatchingActionsInTableOrder) {
    // Rows 1 to 4 are stamped 0, so they run for every accepted build if the stage matches.
    const std::vector<std::string> always = Rows(kMain, Range(1, 4));
    // A stamped row runs if the old build is not above its stamp. From 3199, row 20 (3199) and row
    // 28 (3202) run, while rows 21 to 27, stamped 3134 to 3187, are skipped. 4294967296 is 2^32:
    // wrapped to 32 bits it would be 0 and be refused, but held at the top it passes and runs the
    // rows stamped 0.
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
        // SetUp clears the record once per test, not per case, so without this the names of
        // earlier cases would add up.
        g_ran.clear();
        EXPECT_EQ(Dispatch(Version(c.build).c_str(), c.stage, c.boot_stage), c.result);
        EXPECT_EQ(g_ran, c.ran);
    }
}

TEST_F(DispatchTest, RefusesBadParametersBeforeAnyAction) {
    // These strings have to outlive the table below, which keeps bare pointers into them.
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
        // Build 2000 with boot_stage 1 and stage all would run every row of both tables, so an
        // empty record proves that the refusal came before the walk.
        EXPECT_EQ(Dispatch(c.file, c.stage, 1), -1);
        EXPECT_TRUE(g_ran.empty());
    }
}

TEST_F(DispatchTest, AFailingActionDoesNotStopTheWalk) {
    const std::string version = Version("2205");
    // The failing rows lie in the middle of the main table (row 14), at its start (row 1) and in
    // the boot-stage table (row 6).
    const struct {
        const char *failing;
    } cases[] = {{"UpdateSnmpdConf"}, {"UpdateUnlinkManUtil"}, {"UpdateSataDeepSleep"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        g_ran.clear();
        g_failing = {c.failing};
        EXPECT_EQ(Dispatch(version.c_str(), "before_service_start", 1), -1);
        // The record equals that of a run without failures: later main rows still run, and a
        // failure in the main table does not keep the boot-stage table from being walked. The
        // failure shows only in the -1.
        EXPECT_EQ(g_ran,
                  Join(Join(Rows(kMain, Range(1, 4)), Rows(kMain, Range(11, 28))), Rows(kBoot, {2, 6, 7})));
    }
}

TEST(UpdateConfigEntryRule, ComparesTheBuildAsUnsigned) {
    // Static, so that the lambdas can count without a capture; a lambda with a capture would not
    // convert to the plain function pointer in the entry.
    static int calls;
    calls = 0;
    const UPDT_CONFIG_ENTRY ok{2205, [] { return ++calls, 0; }, kUpdateStageBeforeServiceStart};
    // The -7 must come back as -1: the entry rule reports a failure, not the action's own number.
    const UPDT_CONFIG_ENTRY fails{0, [] { return ++calls, -7; }, kUpdateStageBeforeNetworkStart};
    // Only a negative result counts as a failure, so the 5 is turned into 0.
    const UPDT_CONFIG_ENTRY positive{3000, [] { return ++calls, 5; }, kUpdateStageBeforeServiceStart};
    struct Case {
        const char *name;
        const UPDT_CONFIG_ENTRY *entry;
        // Compared as unsigned: -1 becomes 4294967295, which is above 2205, so the row is skipped.
        // A row stamped 0 ignores the build, so -5 does not stop it.
        int prev_build;
        int stage;
        // Tells a skipped row from one that ran and succeeded, since both give 0.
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
