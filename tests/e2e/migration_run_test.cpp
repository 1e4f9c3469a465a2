// The configuration-migration run of the real program (-c STAGE -p VERSIONFILE) and the
// dispatcher's call at the end of an update run, on an installed system with its service
// settings: which actions ran is read from what changed on the appliance.
//
// A run in which an action failed exits 255 (the backup schedule migration always reports
// failure), so the exit status is checked against the failure lines logged, not against a
// number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/password_crypt.h"
#include "tests/support/build_tree.h"
#include "tests/support/updater_appliance.h"
#include "updater/migration/update_config.h"

namespace updater_e2e {
namespace {

constexpr const char *kOldVersion = "/tmp/VERSION.old";

// What a run did to the appliance's settings, one flag per action that leaves a trace.
struct Trace {
    bool unlink_obsolete;   // build 0: manutil.conf and php.ini deleted
    bool time_zone;         // build 0: "update zoneinfo" logged, clock file rewritten
    bool certificate;       // 2170: the intermediate certificate moved
    bool event_pass_plain;  // 2178: the plain event password encoded
    bool rc_scripts;        // 2201: the package start script removed
    bool event_recode;      // 2205: the older encoded layout recoded
    bool ntpd_rename;       // 2520 and 2615: the NTP switches renamed
    bool snmpd;             // 2532: the community line appended
    bool mail_backup;       // 2558: the mail server's files copied aside
    bool ddns;              // 2636: the Vexatech heartbeat switched on
    bool ntp_conf;          // 3199: ntp.conf cut to one preferred server
    bool tftp;              // 3174: the TFTP service description written
    bool deep_sleep;        // boot-stage table, stage 4: the deep-sleep keys removed
};

class MigrationRunTest : public UpdaterApplianceTest {
protected:
    // An appliance with the service settings of a system of `build`, the old version file
    // naming `version_build`, and the traces of the oldest migrations laid out whatever the
    // build (so that a skipped action shows by leaving them).
    void Begin(const std::string &build, const std::string &version_build, bool rc_script = true) {
        Installed installed;
        installed.build = build;
        std::vector<appliance::FileEntry> files = {
            appliance::HostFile(vos_test::BuildPath("updater/updater"), "/usr/sbin/updater"),
            Put("/usr/vexa/apache/conf/server-ca.crt", "cert\n"),
            Put("/var/packages/PhotoStation/INFO", "package=\"PhotoStation\"\n"),
            Put(kOldVersion, "majorversion=\"4\"\nbuildnumber=\"" + version_build + "\"\n")};
        if (rc_script) {
            files.push_back(Put("/usr/local/etc/rc.d/PhotoStation.sh", "#!/bin/sh\n", 0755));
        } else {
            files.push_back(Put("/usr/local/etc/rc.d/README", "start scripts\n"));
        }
        StartWithFiles(files, installed);
        ntp_conf_ = File("/etc/ntp.conf");
        vexainfo_ = File("/etc/vexainfo.conf");
    }

    Trace Observed() {
        const std::string vexainfo = File("/etc/vexainfo.conf");
        Trace t{};
        t.unlink_obsolete = !Exists("/usr/vexa/etc/manutil.conf") && !Exists("/usr/vexa/etc/php.ini");
        t.time_zone = static_cast<bool>(LoggedVerbatim("update zoneinfo: Asia/Taipei", 4));
        t.certificate = Exists("/usr/vexa/etc/ssl/ssl.intercrt/server-ca.crt");
        t.event_pass_plain = vexainfo.find("eventpass=") == std::string::npos &&
                             vexainfo_.find("eventpass=") != std::string::npos;
        t.rc_scripts = !Exists("/usr/local/etc/rc.d/PhotoStation.sh");
        t.event_recode = vexainfo.find("eventpasscrypted=\"j0jEDbZXrSZO3G4=\"") != std::string::npos &&
                         vexainfo_.find("eventpasscrypted=\"j0jEDbZXrSZO3G4=\"") == std::string::npos;
        t.ntpd_rename = vexainfo.find("run_ntp_server=\"no\"") != std::string::npos &&
                        vexainfo_.find("run_ntp_server") == std::string::npos;
        t.snmpd =
            File("/usr/vexa/etc/snmpd.conf").find("\n\nrocommunity kplw localhost\n") != std::string::npos;
        t.mail_backup = Exists("/usr/vexa/etc/packages/MailServer/OldConf/main.cf");
        t.ddns = File("/etc/ddns.conf").find("enable_heartbeat=yes") != std::string::npos;
        t.ntp_conf = File("/etc/ntp.conf") != ntp_conf_;
        t.tftp = Exists("/usr/vexa/etc/services.d/vexa_tftpsys.sc");
        t.deep_sleep = vexainfo.find("sata_deep_sleep_en") == std::string::npos;
        return t;
    }

    // Whether an action of the run failed: a build-0 row logs it itself, and the backup
    // schedule migration (row 3187) always reports failure.
    bool ActionFailed() {
        return LoggedMatching("failed to update config for version: .*") ||
               Logged("update config for version: 3187");
    }

    // Runs the migration run and checks that its exit status says whether an action failed.
    void MigrationRun(const std::string &stage) {
        app_->ClearCaptures();
        const appliance::RunResult r = Run({"-c", stage, "-p", kOldVersion}, "/usr/sbin/updater");
        EXPECT_EQ(r.exit_code, ActionFailed() ? 255 : 0) << r.Describe();
    }

    std::string ntp_conf_;
    std::string vexainfo_;
};

std::string Describe(const Trace &t) {
    std::string s;
    auto add = [&s](const char *name, bool v) { s += std::string(name) + "=" + (v ? "1 " : "0 "); };
    add("unlink", t.unlink_obsolete);
    add("zone", t.time_zone);
    add("cert", t.certificate);
    add("eventpass", t.event_pass_plain);
    add("rc", t.rc_scripts);
    add("recode", t.event_recode);
    add("ntpd", t.ntpd_rename);
    add("snmpd", t.snmpd);
    add("mail", t.mail_backup);
    add("ddns", t.ddns);
    add("ntpconf", t.ntp_conf);
    add("tftp", t.tftp);
    add("sleep", t.deep_sleep);
    return s;
}

struct Case {
    const char *name;
    std::string installed_build;
    std::string version_build;
    std::string stage;
    bool command_line;  // the -c run; otherwise the update run's call (boot-stage table off)
    bool rc_script;
    Trace expected;
};

TEST_F(MigrationRunTest, ActionsRunByBuildAndStage) {
    const Case cases[] = {
        {"2205, before_service_start, -c: 2170..2201 skipped",
         "2200",
         "2205",
         "before_service_start",
         true,
         true,
         {1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"3203, all, from an update run: only the build-0 rows",
         "2900",
         "3203",
         "all",
         false,
         true,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"3200, all, -c: 3202 runs, 3199 does not; every boot-stage row",
         "2900",
         "3200",
         "all",
         true,
         true,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"3199, all, from an update run: 3199 and 3202 (3174 is older)",
         "2900",
         "3199",
         "all",
         false,
         true,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {"before_network_start, -c: no main-table row",
         "2100",
         "2100",
         "before_network_start",
         true,
         true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"before_scemd_start: nothing at all",
         "2100",
         "2100",
         "before_scemd_start",
         true,
         true,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"-5 is above every build: the build-0 rows and the boot-stage table",
         "2900",
         "-5",
         "all",
         true,
         true,
         {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"2100, all, -c: everything",
         "2100",
         "2100",
         "all",
         true,
         true,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Begin(c.installed_build, c.version_build, c.rc_script));
        if (c.command_line) {
            MigrationRun(c.stage);
        } else {
            const std::string stage = c.stage;
            const appliance::RunResult r =
                Call([stage] { return UpdateConfigByEvent(kOldVersion, stage.c_str(), 0) == 0 ? 0 : 1; });
            EXPECT_EQ(r.exit_code, ActionFailed() ? 1 : 0) << r.Describe();
        }
        EXPECT_EQ(Describe(Observed()), Describe(c.expected));
        EXPECT_TRUE(
            Logged("Original version number before upgrade: " + c.version_build + ", event: " + c.stage));
    }
}

// No start script at all makes the 2201 row fail (it logs nothing of its own): the rows
// after it still run, and the run exits 255.
TEST_F(MigrationRunTest, AFailingActionInTheMiddle) {
    ASSERT_NO_FATAL_FAILURE(Begin("2200", "2201", false));
    const appliance::RunResult r =
        Run({"-c", "before_service_start", "-p", kOldVersion}, "/usr/sbin/updater");
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_TRUE(Logged("update config for version: 2201"));
    Trace expected{1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    expected.rc_scripts = true;  // there was no script to keep
    EXPECT_EQ(Describe(Observed()), Describe(expected));
}

TEST_F(MigrationRunTest, BadBuildNumbersRunNothing) {
    for (const char *build : {"abc", "0", ""}) {
        SCOPED_TRACE(build);
        ASSERT_NO_FATAL_FAILURE(Begin("2100", build));
        app_->ClearCaptures();
        const appliance::RunResult r = Run({"-c", "all", "-p", kOldVersion}, "/usr/sbin/updater");
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        EXPECT_TRUE(Logged(std::string("bad original version number: ") + build + ", event: all"));
        EXPECT_EQ(Describe(Observed()), Describe(Trace{}));
    }
}

// A system upgraded from build 2178 or older: the plain notification password ends in the
// current layout, equal to VLIBCryptSzEncrypt of the plain password, and is never logged.
TEST_F(MigrationRunTest, PlainNotificationPasswordEndsInTheCurrentLayout) {
    ASSERT_NO_FATAL_FAILURE(Begin("2100", "2100"));
    MigrationRun("before_service_start");
    char expected[64];
    ASSERT_NE(VLIBCryptSzEncrypt(vexa_patch::kNotificationPassword, expected, sizeof expected), nullptr);
    const std::string vexainfo = File("/etc/vexainfo.conf");
    EXPECT_NE(vexainfo.find(std::string("eventpasscrypted=\"") + expected + "\"\n"), std::string::npos)
        << vexainfo;
    EXPECT_EQ(vexainfo.find("eventpass="), std::string::npos) << vexainfo;
    // The SMS password was stored alike and decodes to the same plain text.
    char sms[64];
    ASSERT_NE(VLIBCryptSzEncrypt(vexa_patch::kSmsPassword, sms, sizeof sms), nullptr);
    EXPECT_NE(File("/usr/vexa/etc/vexasms.conf").find(std::string("passwd=\"") + sms + "\""),
              std::string::npos);
    for (const appliance::SyslogLine &l : app_->syslog()) {
        EXPECT_EQ(l.text.find(vexa_patch::kNotificationPassword), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find(vexa_patch::kSmsPassword), std::string::npos) << l.text;
        EXPECT_EQ(l.text.find("dd-Secret9"), std::string::npos) << l.text;
    }
}

}  // namespace
}  // namespace updater_e2e
