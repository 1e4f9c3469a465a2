// System file and service migrations, each run inside a virtual appliance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_fixture.h"
#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/system_file_migration.h"

namespace {

using migration_test::MigrationTest;
using migration_test::Put;

// Checks one-off migrations of configuration files, start scripts, certificates and service
// descriptions by their effect on an appliance's files. A test seeds the files of a case with
// Begin, runs the migration inside with Action, then compares its result with the files left
// behind and, mostly, the captured log lines. Many tests call Begin several times, and their
// expectations rely on each call giving a fresh file tree and log. Several actions run after one
// Begin see each other's results, which is how the repeated and failed runs are tested. Expected
// texts are exact, so blank lines and key order count.
class SystemFileMigration : public MigrationTest {};

TEST_F(SystemFileMigration, ObsoleteFilesAreDeleted) {
    struct Case {
        const char *name;
        std::vector<appliance::FileEntry> files;
        // Expected results of the two actions. A missing file counts as success, so the first case
        // expects 0 from both.
        int manutil, php;
        // The extra log line expected when php.ini cannot be removed; null means that php.ini must
        // be gone afterwards.
        const char *php_line;
    };
    const Case cases[] = {
        {"neither file exists", {}, 0, 0, nullptr},
        {"both exist",
         {Put("/usr/vexa/etc/manutil.conf", "x=1\n"), Put("/usr/vexa/etc/php.ini", "[PHP]\n")},
         0,
         0,
         nullptr},
        {"php.ini is a folder",
         {Put("/usr/vexa/etc/php.ini/keep", "")},
         0,
         -1,
         "Failed to remove /usr/vexa/etc/php.ini, errno=(Is a directory)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Begin(c.files);
        EXPECT_EQ(Action(UpdateUnlinkManUtil), c.manutil);
        EXPECT_EQ(Action(UpdateUnlinkOldPHPConf), c.php);
        EXPECT_FALSE(Exists("/usr/vexa/etc/manutil.conf"));
        // The result line is expected on success too, even when there was no file to delete.
        EXPECT_TRUE(Logged("UpdateUnlinkManUtil, err: 0"));
        EXPECT_TRUE(Logged("UpdateUnlinkOldPHPConf, err: " + std::to_string(c.php)));
        if (c.php_line) {
            EXPECT_TRUE(Logged(c.php_line));
        } else {
            EXPECT_FALSE(Exists("/usr/vexa/etc/php.ini"));
        }
    }
}

// The two keys are removed only when the defaults were read and lack sata_deep_sleep_en. An
// overlong value proves the key is there, and unreadable defaults prove nothing, so both cases
// leave the live file as it was.
TEST_F(SystemFileMigration, DeepSleepKeysGoOnlyOnModelsWithoutThem) {
    // The keys stand between two unrelated ones, so a removal that took a neighbour or changed the
    // order would show in the comparison.
    const std::string live =
        "supportraid=\"yes\"\nsata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"20\"\nx=\"1\"\n";
    struct Case {
        const char *name;
        std::vector<appliance::FileEntry> files;
        std::string expected;
    };
    const Case cases[] = {
        {"defaults have the key", {Put("/etc.defaults/vexainfo.conf", "sata_deep_sleep_en=\"no\"\n")}, live},
        {"defaults have a value too long for the read",
         {Put("/etc.defaults/vexainfo.conf", "sata_deep_sleep_en=\"disabled\"\n")},
         live},
        {"defaults cannot be read", {Put("/etc.defaults/vexainfo.conf/keep", "")}, live},
        {"defaults lack the key",
         {Put("/etc.defaults/vexainfo.conf", "supportraid=\"yes\"\n")},
         "supportraid=\"yes\"\nx=\"1\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<appliance::FileEntry> files = c.files;
        files.push_back(Put("/etc/vexainfo.conf", live));
        Begin(files);
        EXPECT_EQ(Action(UpdateSataDeepSleep), 0);
        EXPECT_EQ(File("/etc/vexainfo.conf"), c.expected);
        // Nothing is logged in any case, not even when a folder stands in place of the defaults
        // file.
        EXPECT_TRUE(Lines().empty());
    }
}

// Two choices are covered. A runsnmpd of yes, in either case of letters, appends to snmpd.conf,
// while no or a missing key replaces the whole file. The community comes from the live
// vexainfo.conf, then from the defaults, and is otherwise kplw; a value with a blank in it is
// passed over.
TEST_F(SystemFileMigration, SnmpdCommunityLineIsAppendedOrWritten) {
    // Ends in a line feed, so the one written before the appended line leaves an empty line
    // between them. In the case whose file is just "a", the same line feed only ends that line.
    const std::string old = "syslocation Lab\nrocommunity public\n";
    struct Case {
        const char *name;
        std::string vexainfo;
        std::vector<appliance::FileEntry> files;
        std::string expected;
    };
    const Case cases[] = {
        {"runsnmpd yes appends after one more line feed",
         "runsnmpd=\"yes\"\n",
         {Put("/usr/vexa/etc/snmpd.conf", old)},
         old + "\nrocommunity kplw localhost\n"},
        {"runsnmpd YES in capitals",
         "runsnmpd=\"YES\"\n",
         {Put("/usr/vexa/etc/snmpd.conf", "a")},
         "a\nrocommunity kplw localhost\n"},
        {"runsnmpd no replaces",
         "runsnmpd=\"no\"\n",
         {Put("/usr/vexa/etc/snmpd.conf", old)},
         "rocommunity kplw localhost\n"},
        {"no runsnmpd replaces", "", {Put("/usr/vexa/etc/snmpd.conf", old)}, "rocommunity kplw localhost\n"},
        {"missing file, runsnmpd yes",
         "runsnmpd=\"yes\"\n",
         {Put("/usr/vexa/etc/.keep", "")},
         "\nrocommunity kplw localhost\n"},
        {"a configured community",
         "runsnmpd=\"no\"\nsnmp_local_community=\"s3cret\"\n",
         {Put("/usr/vexa/etc/snmpd.conf", old)},
         "rocommunity s3cret localhost\n"},
        {"the factory community",
         "",
         {Put("/etc.defaults/vexainfo.conf", "snmp_local_community=\"fab\"\n"),
          Put("/usr/vexa/etc/.keep", "")},
         "rocommunity fab localhost\n"},
        {"a community with a blank is not used",
         "snmp_local_community=\"a b\"\n",
         {Put("/usr/vexa/etc/.keep", "")},
         "rocommunity kplw localhost\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<appliance::FileEntry> files = c.files;
        // The unrelated first line keeps the live file from being empty in the cases that add no
        // setting.
        files.push_back(Put("/etc/vexainfo.conf", "supportraid=\"yes\"\n" + c.vexainfo));
        Begin(files);
        EXPECT_EQ(Action(UpdateSnmpdConf), 0);
        EXPECT_EQ(File("/usr/vexa/etc/snmpd.conf"), c.expected);
        EXPECT_TRUE(Lines().empty());
    }
}

TEST_F(SystemFileMigration, SnmpdConfKeepsItsModeAndSurvivesAFailedWrite) {
    // One appliance serves both faults and the final good run, so a failed run that damaged the
    // file would also spoil the steps after it.
    Begin({Put("/etc/vexainfo.conf", "runsnmpd=\"yes\"\n"), Put("/usr/vexa/etc/snmpd.conf", "old\n", 0600)});
    for (const vos_test::Fault fault : {vos_test::Fault::kRename, vos_test::Fault::kFsync}) {
        SCOPED_TRACE(vos_test::FaultName(fault));
        // Both faults expect the same message; without clearing, the line logged for the rename
        // fault would satisfy the check for the fsync fault.
        app_->ClearCaptures();
        const appliance::RunResult r = Call([fault] {
            const vos_test::ChildOutcome out =
                vos_test::RunWithFault(fault, [] { return UpdateSnmpdConf(); });
            // Requiring out.ran keeps a child that never ran the action from passing as the
            // expected failure.
            return out.ran && out.result == -1 ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_EQ(File("/usr/vexa/etc/snmpd.conf"), "old\n");
        EXPECT_TRUE(LoggedMatching("fail to open \\[/usr/vexa/etc/snmpd.conf\\]! errno=.*"));
    }
    // The pattern needs at least one character after snmpd.conf, so it finds leftovers such as
    // snmpd.conf.tmp but not the file itself.
    const appliance::RunResult left =
        app_->Run({"/usr/bin/find", "/usr/vexa/etc", "-maxdepth", "1", "-name", "snmpd.conf?*"});
    EXPECT_TRUE(left.ok() && left.out.empty()) << "no temporary file is left: " << left.Describe();
    EXPECT_EQ(Action(UpdateSnmpdConf), 0);
    EXPECT_EQ(File("/usr/vexa/etc/snmpd.conf"), "old\n\nrocommunity kplw localhost\n");
    // The rename fault makes the action fail, so the new text is put in place by a rename. The
    // replacement has a mode of its own, and 0600 has to be carried over to it; otherwise a file
    // holding the community could become readable to others.
    const appliance::RunResult mode = app_->Run({"/usr/bin/stat", "-c", "%a", "/usr/vexa/etc/snmpd.conf"});
    EXPECT_EQ(mode.out, "600\n");
}

// A script goes when its name without .sh matches a package under /var/packages: foo.sh does,
// bar.sh has no package, and foo.conf is not a script.
TEST_F(SystemFileMigration, PackageStartScriptsGoWhenThePackageIsInstalled) {
    Begin({Put("/usr/local/etc/rc.d/foo.sh", "#!/bin/sh\n", 0755),
           Put("/usr/local/etc/rc.d/bar.sh", "#!/bin/sh\n", 0755), Put("/usr/local/etc/rc.d/foo.conf", ""),
           Put("/var/packages/foo/INFO", "package=\"foo\"\n")});
    EXPECT_EQ(Action(RemovePackageRcScripts), 0);
    EXPECT_FALSE(Exists("/usr/local/etc/rc.d/foo.sh"));
    EXPECT_TRUE(Exists("/usr/local/etc/rc.d/bar.sh"));
    EXPECT_TRUE(Exists("/usr/local/etc/rc.d/foo.conf"));
    EXPECT_TRUE(Exists("/var/packages/foo/INFO"));

    // Without a package folder at all, and without any script: nothing matches, -1.
    Begin({Put("/usr/local/etc/rc.d/bar.sh", "#!/bin/sh\n", 0755)});
    // The result tells whether a script was found, not whether one was removed: bar.sh stays and
    // the action still returns 0, while a folder holding only README gives -1.
    EXPECT_EQ(Action(RemovePackageRcScripts), 0);
    EXPECT_TRUE(Exists("/usr/local/etc/rc.d/bar.sh"));
    Begin({Put("/usr/local/etc/rc.d/README", "")});
    EXPECT_EQ(Action(RemovePackageRcScripts), -1);
}

// Sites are picked by .alt_port in the file name, whatever follows it: web.alt_port.conf,
// a.alt_port and b.alt_port_ssl.conf are changed, but web.conf is not, although its text is the
// same.
TEST_F(SystemFileMigration, AltPortSitesInheritRewriteRules) {
    const std::string site =
        "<VirtualHost *:8080>\nRewriteEngine on\nRewriteRule ^/$ /index.html\n</VirtualHost>\n";
    // The only difference from the original is the Inherit line directly after RewriteEngine on.
    const std::string migrated =
        "<VirtualHost *:8080>\nRewriteEngine on\nRewriteOptions Inherit\nRewriteRule ^/$ "
        "/index.html\n</VirtualHost>\n";
    // Only sites-enabled exists: the search still names both folders and succeeds for the
    // one that is there; busybox find reports the missing one and exits non-zero.
    Begin({Put("/usr/vexa/etc/sites-enabled/web.alt_port.conf", site),
           Put("/usr/vexa/etc/sites-enabled/web.conf", site)});
    EXPECT_EQ(Action(UpdateApacheAltPortConf), 0);
    EXPECT_EQ(File("/usr/vexa/etc/sites-enabled/web.alt_port.conf"), migrated);
    EXPECT_EQ(File("/usr/vexa/etc/sites-enabled/web.conf"), site);
    // The failure is only logged; the action has still returned 0 and changed the site it found.
    EXPECT_TRUE(Logged("Fail to UpdateApacheAltPortConf"));

    Begin({Put("/usr/vexa/etc/sites-available/a.alt_port", site),
           Put("/usr/vexa/etc/sites-enabled/b.alt_port_ssl.conf", site)});
    EXPECT_EQ(Action(UpdateApacheAltPortConf), 0);
    EXPECT_EQ(File("/usr/vexa/etc/sites-available/a.alt_port"), migrated);
    EXPECT_EQ(File("/usr/vexa/etc/sites-enabled/b.alt_port_ssl.conf"), migrated);
    // With both folders present the search has nothing to report, so the log stays empty.
    EXPECT_TRUE(Lines().empty());

    // No site files are put in here, and the action returns 0 without the log line of the first
    // case.
    Begin();
    EXPECT_EQ(Action(UpdateApacheAltPortConf), 0);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(SystemFileMigration, IntermediateCertificateMoves) {
    Begin({Put("/usr/vexa/apache/conf/server-ca.crt", "-----BEGIN CERTIFICATE-----\n")});
    EXPECT_EQ(Action(UpdateSslInterCert), 0);
    EXPECT_EQ(File("/usr/vexa/etc/ssl/ssl.intercrt/server-ca.crt"), "-----BEGIN CERTIFICATE-----\n");
    EXPECT_FALSE(Exists("/usr/vexa/apache/conf/server-ca.crt"));

    // Without a certificate there is nothing to move, and the target folder must not be created
    // either.
    Begin();
    EXPECT_EQ(Action(UpdateSslInterCert), 0);
    EXPECT_FALSE(Exists("/usr/vexa/etc/ssl/ssl.intercrt"));

    // A folder where the new folder must go: mkdir fails, the certificate stays.
    Begin({Put("/usr/vexa/apache/conf/server-ca.crt", "cert\n"), Put("/usr/vexa/etc/ssl", "not a folder\n")});
    // Here ssl is a regular file, so mkdir -p cannot create ssl.intercrt below it. The action must
    // stop before touching the source, or the only copy of the certificate could be lost.
    EXPECT_EQ(Action(UpdateSslInterCert), -1);
    EXPECT_TRUE(LoggedMatching("/bin/mkdir -p /usr/vexa/etc/ssl/ssl.intercrt failed\\.\\(errno:.*"));
    EXPECT_EQ(File("/usr/vexa/apache/conf/server-ca.crt"), "cert\n");
}

TEST_F(SystemFileMigration, MailServerConfigurationIsCopiedAside) {
    // Only two files are supplied and no OldConf folder, so the copies depend on the action
    // creating the folder, and aliases stands for a source that is absent.
    Begin({Put("/usr/vexa/postgrove/etc/main.cf", "myhostname = vos\n"),
           Put("/usr/vexa/postgrove/etc/dovecot.conf", "protocols = imap\n")});
    EXPECT_EQ(Action(BackupMailServerConf), 0);
    EXPECT_EQ(File("/usr/vexa/etc/packages/MailServer/OldConf/main.cf"), "myhostname = vos\n");
    EXPECT_EQ(File("/usr/vexa/etc/packages/MailServer/OldConf/dovecot.conf"), "protocols = imap\n");
    EXPECT_FALSE(Exists("/usr/vexa/etc/packages/MailServer/OldConf/aliases"));
    EXPECT_TRUE(Lines().empty()) << "a missing file is not a failure";
}

TEST_F(SystemFileMigration, TftpServiceDescription) {
    // The section is written from a string hash, in its slot order; the file is created
    // empty first, and a section added to an empty file follows a line feed.
    const std::string section =
        "\n"
        "[TFTP]\n"
        "title=\"TFTP\"\n"
        "dst.ports=\"69/udp\"\n"
        "desc_key=\"firewall:firewall_service_desc_tftp\"\n"
        "port_forward=\"yes\"\n"
        "title_key=\"firewall:firewall_service_opt_tftp\"\n"
        "desc=\"TFTP\"\n";
    Begin();
    EXPECT_EQ(Action(UpdateTftpFirewallService), 0);
    EXPECT_EQ(File("/usr/vexa/etc/services.d/vexa_tftpsys.sc"), section);
    // A second run finds its own section and rewrites it to the same text.
    EXPECT_EQ(Action(UpdateTftpFirewallService), 0);
    // The port check must not count the service's own 69/udp as a conflict, and the section must
    // be replaced; a second [TFTP] block would break the comparison.
    EXPECT_EQ(File("/usr/vexa/etc/services.d/vexa_tftpsys.sc"), section);

    // The other service names the range 67:69, which covers 67, 68 and 69, so the conflict is
    // found only if ranges are expanded and not compared as text.
    Begin({Put("/usr/local/etc/services.d/pxe.sc", "[PXE]\ndst.ports=\"67:69/udp\"\n")});
    EXPECT_EQ(Action(UpdateTftpFirewallService), -1);
    // After a refusal not even an empty description file may remain.
    EXPECT_FALSE(Exists("/usr/vexa/etc/services.d/vexa_tftpsys.sc"));
    EXPECT_TRUE(LoggedMatching("Port conflict with existing ports! \\(port: 69/udp\\).*"));
    EXPECT_TRUE(LoggedMatching("set section fail! \\(vexa_tftpsys.sc, .*\\)"));
}

}  // namespace
