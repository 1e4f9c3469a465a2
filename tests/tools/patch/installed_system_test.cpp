// The installed system's files as text: what a default patch is built against.
#include "tools/patch/installed_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using vexa_patch::Installed;
using vexa_patch::InstalledFile;

// Many tests below start from a default Installed and change one or two fields, so a change of
// these defaults also shifts what they expect. The second argument of VexainfoText decides the
// supportraid line alone.
TEST(InstalledSystem, DefaultIsVos41Build2900OfTheDefaultModel) {
    const Installed installed;
    EXPECT_EQ(installed.unique, vexa_patch::kDefaultUnique);
    EXPECT_EQ(vexa_patch::VersionText(installed),
              "majorversion=\"4\"\nminorversion=\"1\"\nbuildphase=\"1\"\nbuildnumber=\"2900\"\n");
    EXPECT_EQ(vexa_patch::VexainfoText(installed, true), "supportraid=\"yes\"\nunique=\"vexa_x86_vs200\"\n");
    EXPECT_EQ(vexa_patch::VexainfoText(installed, false), "supportraid=\"no\"\nunique=\"vexa_x86_vs200\"\n");
}

TEST(InstalledSystem, WithoutUniqueTheKeyIsLeftOut) {
    Installed installed;
    // The whole line goes, not just the value: a reader then finds no such key rather than an
    // empty one.
    installed.has_unique = false;
    EXPECT_EQ(vexa_patch::VexainfoText(installed, true), "supportraid=\"yes\"\n");
}

TEST(InstalledSystem, FilesAtTheRootAndOnTheSystemPartition) {
    Installed installed;
    installed.build = "2500";
    // Without settings, the system settings and the scheduled jobs are left out, so the root holds
    // just three fixed files and the service files.
    installed.settings = false;
    const std::vector<InstalledFile> root = vexa_patch::InstalledFiles(installed, false);
    const std::vector<InstalledFile> services = vexa_patch::ServiceFiles(installed);
    // This has to stop the test on a mismatch, because the lines below index root up to 3 +
    // services.size() - 1.
    ASSERT_EQ(root.size(), 3u + services.size());
    EXPECT_EQ(root[0].path, "/etc.defaults/vexainfo.conf");
    EXPECT_EQ(root[0].text, vexa_patch::VexainfoText(installed, false) + vexa_patch::ServiceDefaultsText());
    EXPECT_EQ(root[1].path, "/etc/vexainfo.conf");
    // Both vexainfo.conf files begin with the same model text and differ in what follows: the
    // defaults under /etc.defaults, the settings in force under /etc.
    EXPECT_EQ(root[1].text,
              vexa_patch::VexainfoText(installed, false) + vexa_patch::ServiceSettingsText(installed));
    EXPECT_EQ(root[2].path, "/etc.defaults/VERSION");
    EXPECT_NE(root[2].text.find("buildnumber=\"2500\"\n"), std::string::npos);
    for (size_t i = 0; i < services.size(); ++i) {
        EXPECT_EQ(root[3 + i].path, services[i].path);
        EXPECT_EQ(root[3 + i].text, services[i].text);
        EXPECT_EQ(root[3 + i].mode, services[i].mode);
    }

    // The system partition has its own short list: VERSION comes first here, and vexainfo.conf is
    // the bare model text without service settings. The RAID flag is passed separately for each
    // list, so it may differ from the one given for the root.
    const std::vector<InstalledFile> disk = vexa_patch::SystemPartitionFiles(installed, true);
    ASSERT_EQ(disk.size(), 2u);
    EXPECT_EQ(disk[0].path, "/etc.defaults/VERSION");
    EXPECT_EQ(disk[0].text, vexa_patch::VersionText(installed));
    EXPECT_EQ(disk[1].path, "/etc.defaults/vexainfo.conf");
    EXPECT_EQ(disk[1].text, vexa_patch::VexainfoText(installed, true));
}

TEST(InstalledSystem, BoardSettingsGoIntoTheirOwnFile) {
    Installed installed;
    EXPECT_EQ(installed.hw_revision, "");
    EXPECT_EQ(installed.hw_version, "VX4200-j\n");
    installed.support_uart2 = true;
    installed.enable_rc_power = "no";
    const std::vector<InstalledFile> root = vexa_patch::InstalledFiles(installed, true);
    // settings keeps its default here, so the system settings files and the schedule files follow
    // the service files and count towards the total.
    ASSERT_EQ(root.size(), 3u + vexa_patch::ServiceFiles(installed).size() +
                               vexa_patch::SystemSettingsFiles(installed).size() +
                               vexa_patch::ScheduleFiles(installed).size());
    // Each board setting goes to one of the two files only: supportuart2 to the defaults,
    // enableRCPower to the live settings. Both stand right after the model text, so the order of
    // the pieces is part of what is checked.
    EXPECT_EQ(root[0].text, vexa_patch::VexainfoText(installed, true) + "supportuart2=\"yes\"\n" +
                                vexa_patch::ServiceDefaultsText());
    EXPECT_EQ(root[1].text, vexa_patch::VexainfoText(installed, true) + "enableRCPower=\"no\"\n" +
                                vexa_patch::ServiceSettingsText(installed) +
                                vexa_patch::SystemSettingsText(installed));
}

// The old release's boot images with a list that names each of them by its own record
// (as the patch builder computes it from the bytes) and ends with the totals.
TEST(InstalledSystem, BootPartitionHoldsTheReleasesImagesAndTheirList) {
    Installed installed;
    const std::vector<InstalledFile> boot = vexa_patch::BootPartitionFiles(installed);
    ASSERT_EQ(boot.size(), 5u);
    const char *const names[] = {"zImage", "rd.gz", "vender", "grub_cksum.vexa"};
    std::vector<vexa_patch::ChecksumRecord> records;
    std::string list;
    // The loop stops at four because the fifth file is the list itself, which cannot hold its own
    // checksum. The order of names is also the order of the lines in the list, and the records are
    // kept for the totals.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(boot[i].path, std::string("/") + names[i]);
        vexa_patch::ChecksumRecord rec;
        std::string error;
        ASSERT_TRUE(vexa_patch::ChecksumRecordOf(names[i], boot[i].text, std::nullopt, &rec, &error))
            << error;
        list += rec.Line() + "\n";
        records.push_back(rec);
    }
    EXPECT_EQ(boot[4].path, "/checksum.vexa");
    EXPECT_EQ(boot[4].text, list + vexa_patch::ChecksumTrailer(records) + "\n");
    // Another build's images differ, and none equals the default patch's.
    installed.build = "2800";
    // boot was made before the build changed, so it still holds the images of build 2900 to
    // compare with.
    EXPECT_NE(vexa_patch::BootPartitionFiles(installed)[0].text, boot[0].text);
    EXPECT_NE(boot[0].text, vexa_patch::PatchSpec().files.at("zImage").data);

    const std::vector<InstalledFile> factory = vexa_patch::FactoryPartitionFiles(installed);
    ASSERT_EQ(factory.size(), 2u);
    EXPECT_EQ(factory[0].path, "/EFI/boot/VexaBootLoader.efi");
    EXPECT_EQ(factory[1].path, "/startup.nsh");
}

// Settings and files that a later release migrates away exist only on builds old enough
// to still have them.
TEST(InstalledSystem, OldBuildsKeepTheKeysTheirMigrationsRemove) {
    struct Case {
        const char *build;
        bool recycle_switch, domain_dns, system_accounts;
    };
    // The rows come in pairs around each limit: the system accounts last appear in build 2198, the
    // recycle switch in 2534 and domain_dns in 2615. A build that is not a number, "x", counts as
    // one that has none of them.
    const Case cases[] = {
        {"2198", true, true, true},    {"2199", true, true, false},  {"2534", true, true, false},
        {"2535", false, true, false},  {"2615", false, true, false}, {"2616", false, false, false},
        {"2900", false, false, false}, {"x", false, false, false},
    };
    for (const Case &c : cases) {
        Installed installed;
        installed.build = c.build;
        const std::string settings = vexa_patch::ServiceSettingsText(installed);
        EXPECT_EQ(settings.find("cifs_recycle_bin_enabled=\"yes\"\n") != std::string::npos, c.recycle_switch)
            << c.build;
        EXPECT_EQ(settings.find("domain_dns=") != std::string::npos, c.domain_dns) << c.build;
        // If the file is not in the list, this stays empty and the check for the admin entry
        // fails, so a missing file cannot pass as one without system accounts.
        std::string smbpasswd;
        for (const InstalledFile &f : vexa_patch::ServiceFiles(installed))
            if (f.path == "/usr/vexa/etc/private/smbpasswd") {
                smbpasswd = f.text;
                // smbpasswd holds password hashes, so only its owner may read or write it.
                EXPECT_EQ(f.mode, 0600u);
            }
        EXPECT_EQ(smbpasswd.find("root:0:") != std::string::npos, c.system_accounts) << c.build;
        EXPECT_NE(smbpasswd.find("admin:1024:"), std::string::npos) << c.build;
    }
}

// The scheduled jobs in the form the installed build left them.
TEST(InstalledSystem, ScheduledJobsOfOldBuilds) {
    struct Case {
        const char *build;
        bool shares;       // "bkp_shares" instead of "bkp_folders"
        bool backup_jobs;  // backup jobs in the crontab
        bool smart;        // disk self-tests: the schedule file and its crontab jobs
        bool poweroff;     // crontab jobs of /sbin/poweroff
    };
    // Each limit has a row on both sides: bkp_shares ends with build 2173, the disk self-tests
    // with 3134, the poweroff jobs with 3174 and the backup jobs with 3187. Build 3135 thus has no
    // self-tests but still both other kinds of job.
    const Case cases[] = {
        {"2173", true, true, true, true},    {"2174", false, true, true, true},
        {"3134", false, true, true, true},   {"3135", false, true, false, true},
        {"3174", false, true, false, true},  {"3175", false, true, false, false},
        {"3187", false, true, false, false}, {"3188", false, false, false, false},
        {"x", false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        Installed installed;
        installed.build = c.build;
        std::map<std::string, std::string> files;
        for (const InstalledFile &f : vexa_patch::ScheduleFiles(installed)) files[f.path] = f.text;
        // The system has one crontab, this one.
        const std::vector<InstalledFile> all = vexa_patch::InstalledFiles(installed, true);
        // The count is taken over the whole list because the map above keeps one text per path and
        // would hide a second crontab.
        const auto crontabs = std::count_if(all.begin(), all.end(),
                                            [](const InstalledFile &f) { return f.path == "/etc/crontab"; });
        EXPECT_EQ(crontabs, 1);
        // This reference stays good although files[...] below may insert a key, since std::map
        // does not move its elements.
        const std::string &crontab = files["/etc/crontab"];
        // The two obsolete jobs are in every release's crontab.
        EXPECT_NE(crontab.find("\troot\t/usr/bin/vacuumdb -a -z\n"), std::string::npos);
        EXPECT_NE(crontab.find("\troot\t/bin/rm -f /var/log/*.html\n"), std::string::npos);
        // The fields are minute, hour, day, month, weekday, user and command, separated by tabs:
        // this job runs as root at 02:30 on Monday, Wednesday and Friday.
        EXPECT_EQ(crontab.find("30\t2\t*\t*\t1,3,5\troot\t/usr/vexa/bin/vexalocalbkp -a \"nightly\"\n") !=
                      std::string::npos,
                  c.backup_jobs);
        EXPECT_EQ(crontab.find("/usr/vexa/bin/smartctl") != std::string::npos, c.smart);
        // contains is used rather than files[...], which would create an empty entry and so could
        // not tell a missing file from an empty one.
        EXPECT_EQ(files.contains("/usr/vexa/etc/smarttasks.info"), c.smart);
        EXPECT_EQ(crontab.find("0\t1\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n") != std::string::npos,
                  c.poweroff);
        // The two forms differ in more than the key: the old one lists share names with commas,
        // "music,photo", the later one paths with colons, "/music:/photo". The backup's definition
        // stays even in builds whose crontab no longer starts it.
        EXPECT_EQ(files["/etc/vexalocalbkp.conf"],
                  c.shares ? "[nightly]\n\tbkp_shares=\"music,photo\"\n\tbkp_dest=\"usbshare1\"\n"
                           : "[nightly]\n\tbkp_folders=\"/music:/photo\"\n\tbkp_dest=\"usbshare1\"\n");
        EXPECT_TRUE(files.contains("/usr/vexa/etc/lunbkp/lunbkptask.conf"));
        EXPECT_EQ(files["/tmp/eunit.info"], "eunit1_model=\"VEXA DX517\"\n");
    }
    // A system without its settings has no scheduled jobs either.
    Installed bare;
    bare.settings = false;
    for (const InstalledFile &f : vexa_patch::InstalledFiles(bare, true))
        EXPECT_TRUE(f.path != "/etc/crontab" && f.path != "/etc/vexalocalbkp.conf") << f.path;
}

TEST(InstalledSystem, ParseMajorMinor) {
    Installed installed;
    // The parts are kept as text, and the minor number may have more than one digit.
    EXPECT_TRUE(vexa_patch::ParseMajorMinor("3.12", &installed));
    EXPECT_EQ(installed.major, "3");
    EXPECT_EQ(installed.minor, "12");
    for (const char *bad : {"4", "4.", ".1", "4.x", "a.1", "4.1.2", ""}) {
        // A fresh object for each bad text shows that a refused version leaves the fields as they
        // were: "4.x" has a usable first part, but the minor number must still be "1" afterwards.
        Installed untouched;
        EXPECT_FALSE(vexa_patch::ParseMajorMinor(bad, &untouched)) << bad;
        EXPECT_EQ(untouched.major, "4") << bad;
        EXPECT_EQ(untouched.minor, "1") << bad;
    }
}

}  // namespace

// The service settings follow the release's build: the names and layouts it used.
TEST(InstalledSystem, SettingsFollowTheBuild) {
    // These builds are samples of four layouts, not the exact limits between them. This test
    // stands outside the unnamed namespace but still finds Installed and InstalledFile through the
    // using-declarations in it.
    struct Case {
        const char *build;
        std::vector<const char *> keys;
        bool old_certificate;
        bool rc_script;
    } cases[] = {
        {"2100", {"run_ntpdate=\"yes\"", "eventpass=\"notify-Pa55\""}, true, true},
        {"2200", {"run_ntpdate=\"yes\"", "eventpasscrypted=\"j0jEDbZXrSZO3G4A\""}, false, true},
        {"2600", {"run_ntpd=\"yes\"", "eventpasscrypted=\"j0jEDbZXrSZO3G4=\""}, false, false},
        {"2900",
         {"run_ntp_client=\"yes\"", "run_ntp_server=\"no\"", "timezone=\"Asia/Taipei\""},
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        Installed installed;
        installed.build = c.build;
        const std::string live = vexa_patch::SystemSettingsText(installed);
        // The line feed added to each key makes the match cover the value up to the end of its
        // line, so a longer value that merely starts the same does not pass.
        for (const char *key : c.keys)
            EXPECT_NE(live.find(std::string(key) + "\n"), std::string::npos) << key;
        const std::vector<InstalledFile> root = vexa_patch::InstalledFiles(installed, true);
        // root[1] is /etc/vexainfo.conf, and the system settings come last in it, after the model
        // text and the service settings.
        EXPECT_EQ(root[1].text, vexa_patch::VexainfoText(installed, true) +
                                    vexa_patch::ServiceSettingsText(installed) + live);
        auto has = [&root](const std::string &path) {
            return std::any_of(root.begin(), root.end(),
                               [&path](const InstalledFile &f) { return f.path == path; });
        };
        EXPECT_TRUE(has("/etc/ntp.conf"));
        EXPECT_TRUE(has("/usr/share/zoneinfo/Timezone/Asia/Taipei"));
        EXPECT_EQ(has("/usr/vexa/apache/conf/server-ca.crt"), c.old_certificate);
        EXPECT_EQ(has("/usr/local/etc/rc.d/PhotoStation.sh"), c.rc_script);
        EXPECT_FALSE(has("/usr/vexa/etc/services.d/vexa_tftpsys.sc"));
    }
}

// A compiled zone of one local time type, as zic writes version 1 files.
TEST(InstalledSystem, CompiledZoneLayout) {
    // The expected 54 bytes are a header of 44, one local time type of 6 and four characters; a
    // zone without transitions needs no table of times. Numbers are stored high byte first.
    const std::string z = vexa_patch::CompiledZone("CST", 8 * 3600);
    ASSERT_EQ(z.size(), 44u + 6u + 4u);
    // The byte after the magic is the version, and NUL stands for version 1. The length is given
    // to std::string because the text would otherwise end at its first NUL.
    EXPECT_EQ(z.substr(0, 5), std::string("TZif\0", 5));
    EXPECT_EQ(z.substr(36, 8), std::string("\0\0\0\1\0\0\0\4", 8));  // one type, four characters
    // 8 * 3600 = 28800 is 0x7080, and zones east of Greenwich have a positive offset.
    EXPECT_EQ(z.substr(44, 4), std::string("\0\0\x70\x80", 4));      // 28800 seconds east
    // The name starts after header and type, at 44 + 6 = 50, and its closing NUL is the fourth
    // character counted in the header.
    EXPECT_EQ(z.substr(50), std::string("CST\0", 4));
}
