// The file-sharing, directory-service and set-up state migrations inside a virtual
// appliance with the installed system's file-sharing and name-service files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/file_lock.h"
#include "corelib/sz_list.h"
#include "platform/share.h"
#include "tests/support/file_fixture.h"
#include "tests/support/updater_appliance.h"
#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/file_sharing_migration.h"

namespace {

using updater_e2e::ApplianceDescription;

constexpr const char *kSmbPasswd = "/usr/vexa/etc/private/smbpasswd";
constexpr const char *kSmbConf = "/usr/vexa/etc/smb.conf";
constexpr const char *kSmbDefaults = "/usr/vexa/etc.defaults/smb.conf";
constexpr const char *kNsswitch = "/etc/nsswitch.conf";
constexpr const char *kInfo = "/etc/vexainfo.conf";
constexpr const char *kShares = "/usr/vexa/etc/share.conf";

class FileSharingMigrationTest : public migration_test::InstalledMigrationTest {
protected:
    struct stat Stat(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(::stat(app_->HostPath(path).c_str(), &st), 0) << path;
        return st;
    }

    // Names in the password file's folder (to see that no copy is left behind).
    std::string PrivateFolder() { return app_->Run({"/bin/ls", "-a", "/usr/vexa/etc/private"}).out; }
};

// The text with the lines of each section sorted, the sections in file order.
std::string SectionsSorted(const std::string &text) {
    std::string out;
    std::vector<std::string> body;
    auto flush = [&] {
        std::sort(body.begin(), body.end());
        for (const std::string &l : body) out += l + "\n";
        body.clear();
    };
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) {
            flush();
            out += line + "\n";
        } else {
            body.push_back(line);
        }
    }
    flush();
    return out;
}

std::string Account(const std::string &user, const std::string &uid) {
    return user + ":" + uid +
           ":XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-5F3A1B2C:\n";
}

TEST_F(FileSharingMigrationTest, SystemAccountsLeaveThePasswordFile) {
    const std::string kept =
        "# file-sharing accounts\n"
        "\n"
        "   \t\n" +
        Account("admin", "1024") + Account("  anna", "1026") + "no colon here\n" + Account("bad", "abc") +
        Account("odd", "") + Account("plus", "+5") + Account("huge", "99999999999999999999999") + "\r\n" +
        "last:1030:no-newline";
    const std::string input = Account("root", "0") + "# file-sharing accounts\n" + Account("guest", "1023") +
                              "\n" + "   \t\n" + Account("admin", "1024") + Account("  anna", "1026") +
                              Account("\tdaemon", "2") + "no colon here\n" + Account("bad", "abc") +
                              Account("odd", "") + Account("plus", "+5") +
                              Account("huge", "99999999999999999999999") + "\r\n" +
                              Account("system", "0999") + "last:1030:no-newline";
    Write(kSmbPasswd, input, 0600);
    ASSERT_EQ(::chown(app_->HostPath(kSmbPasswd).c_str(), 0, 27), 0);
    EXPECT_EQ(Call(UpdateSmbPasswd), 0);
    EXPECT_EQ(File(kSmbPasswd), kept);
    const struct stat st = Stat(kSmbPasswd);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 27u);
    EXPECT_EQ(PrivateFolder(), ".\n..\nsmbpasswd\n");

    // Nothing to drop: the file is left as it is, down to its inode.
    const ino_t inode = Stat(kSmbPasswd).st_ino;
    EXPECT_EQ(Call(UpdateSmbPasswd), 0);
    EXPECT_EQ(File(kSmbPasswd), kept);
    EXPECT_EQ(Stat(kSmbPasswd).st_ino, inode);
    EXPECT_EQ(PrivateFolder(), ".\n..\nsmbpasswd\n");
    // No line of the file (hashes included) ever reaches the log.
    for (const std::string &line : Lines()) EXPECT_EQ(line.find("XXXXXXXX"), std::string::npos) << line;
}

TEST_F(FileSharingMigrationTest, MissingPasswordFileFailsAndCreatesNothing) {
    Remove(kSmbPasswd);
    EXPECT_EQ(Call(UpdateSmbPasswd), -1);
    EXPECT_FALSE(Exists(kSmbPasswd));
    EXPECT_EQ(PrivateFolder(), ".\n..\n");
}

// "max protocol" goes from [global] of both configurations; a file without it stays as it is.
TEST_F(FileSharingMigrationTest, MaxProtocolLeavesBothConfigurations) {
    const std::string without =
        "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n[public]\n\tpath=/volume1/public\n";
    struct Case {
        const char *name;
        bool in_defaults, in_live;
    };
    const Case cases[] = {{"both", true, true},
                          {"defaults only", true, false},
                          {"live only", false, true},
                          {"neither", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(ApplianceDescription(), std::nullopt);
        const std::string with =
            "[global]\n\tworkgroup=WORKGROUP\n\tmax protocol = "
            "SMB2\n\tsecurity=user\n[public]\n\tpath=/volume1/public\n";
        Write(kSmbDefaults, c.in_defaults ? with : without);
        Write(kSmbConf, c.in_live ? with : without);
        const ino_t defaults_inode = Stat(kSmbDefaults).st_ino, live_inode = Stat(kSmbConf).st_ino;
        EXPECT_EQ(Call(UpdateSmbMaxProtocol), 0);
        for (const char *path : {kSmbDefaults, kSmbConf}) {
            const std::string text = File(path);
            EXPECT_EQ(text.find("max protocol"), std::string::npos) << path << ":\n" << text;
            EXPECT_NE(text.find("\tworkgroup=WORKGROUP\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\tsecurity=user\n"), std::string::npos) << text;
            EXPECT_TRUE(text.ends_with("[public]\n\tpath=/volume1/public\n")) << text;
        }
        // Untouched means the very same file.
        EXPECT_EQ(Stat(kSmbDefaults).st_ino == defaults_inode, !c.in_defaults);
        EXPECT_EQ(Stat(kSmbConf).st_ino == live_inode, !c.in_live);
    }

    // A configuration without [global] fails, the other one is still handled.
    Start(ApplianceDescription(), std::nullopt);
    Write(kSmbDefaults, "[public]\n\tpath=/volume1/public\n");
    EXPECT_EQ(Call(UpdateSmbMaxProtocol), -1);
    EXPECT_EQ(File(kSmbConf).find("max protocol"), std::string::npos);
    EXPECT_TRUE(LoggedMatching(
        R"(VLIBCFileGetSection\(/usr/vexa/etc.defaults/smb.conf, global\) fail \(.*\)\[0x....( .*)?\])"));
}

// The directory service the system uses is put back into the name-service switch: ldap
// before winbind on an LDAP-bound system, winbind before ldap on a domain member.
TEST_F(FileSharingMigrationTest, NameServiceSwitchFollowsTheDirectoryService) {
    struct Case {
        const char *name;
        const char *settings;
        const char *passwd_before;
        const char *passwd_after;
    };
    const Case cases[] = {
        {"ldap-bound", "ldapbinded=\"yes\"\ndomainjoined=\"no\"\n", "passwd:     files winbind",
         "passwd:     files ldap winbind"},
        {"ldap-bound, ldap first already", "ldapbinded=\"yes\"\n", "passwd:     files ldap winbind",
         "passwd:     files ldap winbind"},
        {"domain member", "ldapbinded=\"no\"\ndomainjoined=\"yes\"\n", "passwd:     files ldap winbind",
         "passwd:     files winbind ldap"},
        {"domain member, plain", "domainjoined=\"yes\"\n", "passwd:     files",
         "passwd:     files winbind ldap"},
        {"neither", "ldapbinded=\"no\"\ndomainjoined=\"no\"\n", "passwd:     files winbind",
         "passwd:     files winbind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(ApplianceDescription(), std::nullopt);
        Write(kInfo, std::string("supportraid=\"yes\"\n") + c.settings);
        const std::string db = std::string(c.passwd_before).substr(std::string("passwd:").size());
        Write(kNsswitch,
              "# switch\npasswd:" + db + "\nshadow:" + db + "\ngroup:" + db + "\nhosts:      files dns\n");
        EXPECT_EQ(Call(UpdateNsswitchConf), 0);
        const std::string after = std::string(c.passwd_after).substr(std::string("passwd:").size());
        EXPECT_EQ(File(kNsswitch), "# switch\npasswd:" + after + "\nshadow:" + after + "\ngroup:" + after +
                                       "\nhosts:      files dns\n");
    }

    // No switch file: it is copied from the defaults first.
    Start(ApplianceDescription(), std::nullopt);
    Remove(kNsswitch);
    EXPECT_EQ(Call(UpdateNsswitchConf), 0);
    EXPECT_NE(File(kNsswitch).find("passwd:     files ldap winbind\n"), std::string::npos) << File(kNsswitch);
    EXPECT_TRUE(
        Logged("File /etc/nsswitch.conf is not found, trying to copy from /etc.defaults/nsswitch.conf"));

    // Neither the file nor its defaults: the action fails.
    Start(ApplianceDescription(), std::nullopt);
    Remove(kNsswitch);
    Remove("/etc.defaults/nsswitch.conf");
    EXPECT_EQ(Call(UpdateNsswitchConf), -1);
    EXPECT_TRUE(Logged("Failed to set ldap to [/etc/nsswitch.conf]"));
    EXPECT_FALSE(Exists(kNsswitch));
}

// The old global recycle-bin switch becomes a recycle bin on every share and on the home
// folders; the old key goes in every case.
TEST_F(FileSharingMigrationTest, RecycleBinSwitchBecomesPerShare) {
    const std::string shares = File(kShares);
    struct Case {
        const char *key;  // null: absent
        bool upgraded;
    };
    for (const Case &c : {Case{nullptr, false}, Case{"no", false}, Case{"yes", true}, Case{"YES", true}}) {
        SCOPED_TRACE(c.key ? c.key : "(absent)");
        Start(ApplianceDescription(), std::nullopt);
        std::string settings = "supportraid=\"yes\"\n";
        if (c.key) settings += std::string("cifs_recycle_bin_enabled=\"") + c.key + "\"\n";
        settings += "runsamba=\"yes\"\n";
        Write(kInfo, settings);
        EXPECT_EQ(Call(UpdateRecycleBinConf), 0);
        if (c.upgraded) {
            EXPECT_EQ(File(kInfo),
                      "supportraid=\"yes\"\nrunsamba=\"yes\"\nenable_homeshare_recyclebin=\"yes\"\n");
            // A saved share's keys follow the writer's hash order.
            EXPECT_EQ(SectionsSorted(File(kShares)),
                      SectionsSorted("[public]\npath=/volume1/public\nrecyclebin=yes\n"
                                     "[photo]\npath=/volume1/photo\nrecyclebin=yes\n"
                                     "[backup]\npath=/volume1/backup\nrecyclebin=yes\n"));
        } else {
            EXPECT_EQ(File(kInfo), "supportraid=\"yes\"\nrunsamba=\"yes\"\n");
            EXPECT_EQ(File(kShares), shares);
        }
    }

    // A share database that cannot be read: the upgrade fails and keeps the key for a later try.
    Start(ApplianceDescription(), std::nullopt);
    Write(kInfo, "cifs_recycle_bin_enabled=\"yes\"\n");
    Remove(kShares);
    ASSERT_EQ(::mkdir(app_->HostPath(kShares).c_str(), 0755), 0);
    EXPECT_EQ(Call(UpdateRecycleBinConf), -1);
    EXPECT_TRUE(LoggedMatching(R"(Upgrade recycle bin conf failed\. \[0x.*\])"));
    EXPECT_NE(File(kInfo).find("cifs_recycle_bin_enabled=\"yes\"\n"), std::string::npos);
}

// All shares switched on at once write what switching each on by itself writes, up to a
// share that cannot be switched on (an empty section), which fails the upgrade after the
// shares before it.
TEST_F(FileSharingMigrationTest, RecycleBinUpgradeWritesWhatOneShareAtATimeWrites) {
    std::string db;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        db += "[share" + n + "]\npath=/volume1/share" + n + "\ncomment=c" + n + "\n";
        if (i % 3 == 0) db += "recyclebin=yes\n";
        if (i % 5 == 0) db += "# note=" + n + "\nbrowsable=no\n";
        if (i == 7) db += "recyclebin=no\n";
    }
    db += "[home]\npath=/volume1/homes\n[share40]\npath=/volume1/share40\n";
    struct Case {
        const char *name;
        std::string db;
        int result;
    };
    const Case cases[] = {{"all", db, 0},
                          {"empty section", db + "[broken]\n[after]\npath=/volume1/after\n", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(ApplianceDescription(), std::nullopt);
        Write(kShares, c.db);
        Write(kInfo, "cifs_recycle_bin_enabled=\"yes\"\n");
        const appliance::RunResult one = app_->RunFunction([] {
            VLIBSzList *names = VLIBCSzListAlloc(0);
            if (VEXAShareEnum(&names) < 0) return 9;
            int failed = 0;
            for (int i = 0; i < names->count && failed == 0; ++i)
                if (VEXAShareRecycleStatusSet(VLIBCSzListGet(names, i), 1) != 0) failed = 1;
            VLIBCSzListFree(names);
            return failed;
        });
        EXPECT_EQ(one.exit_code, c.result);
        const std::string want = File(kShares);

        Start(ApplianceDescription(), std::nullopt);
        Write(kShares, c.db);
        Write(kInfo, "cifs_recycle_bin_enabled=\"yes\"\n");
        EXPECT_EQ(Call(UpdateRecycleBinConf), c.result == 0 ? 0 : -1);
        EXPECT_EQ(File(kShares), want);
        if (c.result != 0) {
            EXPECT_TRUE(LoggedMatching(R"(Failed to enable the recycle bin of share \[broken\] \[0x2200\])"));
        }
    }
}

// Without an installer marker the system is marked as not set up yet.
TEST_F(FileSharingMigrationTest, InstallerMarkersKeepTheSetUpState) {
    struct Case {
        const char *marker;  // null: none
        bool marker_is_folder;
        const char *configured;
    };
    const Case cases[] = {
        {nullptr, false, "no"},
        {"/.WEBINST_OK", false, "yes"},
        {"/.GRINST_OK", false, "yes"},
        {"/.WEBINST_OK", true, "no"},  // a folder is not the installer's marker
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "(none)");
        Start(ApplianceDescription(), std::nullopt);
        if (c.marker && c.marker_is_folder) {
            ASSERT_EQ(::mkdir(app_->HostPath(c.marker).c_str(), 0755), 0);
        } else if (c.marker) {
            Write(c.marker, "");
        }
        EXPECT_EQ(Call(MigrateSetConfigureToNo), 0);
        EXPECT_NE(File(kInfo).find(std::string("configured=\"") + c.configured + "\"\n"), std::string::npos)
            << File(kInfo);
        if (std::string(c.configured) == "no") {
            EXPECT_TRUE(
                Logged("[MigrateSetConfigureToNo] Success to set 'configured' of /etc/vexainfo.conf to no"));
        }
    }
}

// The settings are written under their lock: while another program holds it, the
// setting fails after the lock's wait and the file is not touched.
TEST_F(FileSharingMigrationTest, SetUpStateWaitsForTheSettingsLock) {
    const std::string before = File(kInfo);
    const appliance::RunResult r = app_->RunFunction([] {
        ::openlog("updater", LOG_PID, LOG_USER);
        int ready[2];
        if (::pipe(ready) != 0) return 10;
        const pid_t holder = ::fork();
        if (holder == 0) {
            if (VLIBCFileLock(0x806, 0) != 0) _exit(1);
            (void)!::write(ready[1], "x", 1);
            ::sleep(30);
            _exit(0);
        }
        char c;
        if (::read(ready[0], &c, 1) != 1) return 11;
        const int result = MigrateSetConfigureToNo();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        return result == -1 ? 0 : 12;
    });
    app_->PumpCaptures(50);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(File(kInfo), before);
    EXPECT_TRUE(Logged("[MigrateSetConfigureToNo] Failed to set 'configured' of /etc/vexainfo.conf to no"));
}

// Domain membership is dropped only on models without domain support.
TEST_F(FileSharingMigrationTest, DomainMembershipOnModelsWithoutDomainSupport) {
    const std::string joined =
        "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n"
        "\tpassword server=dc1.corp.example.com\n\tserver string=VOS\n";
    struct Case {
        const char *name;
        const char *defaults;  // supportdomain line
        const char *smb;       // null: no smb.conf
        int result;
        bool cleared;
        const char *logged;
    };
    const Case cases[] = {
        {"supported", "supportdomain=\"yes\"\n", joined.c_str(), 0, false,
         "[MigrateCheckDomainConf] Skip removing domain config (is_support: 1, is_enabled: 1)"},
        {"workgroup", "", "[global]\n\tworkgroup=HOME\n\tsecurity=user\n", 0, false,
         "[MigrateCheckDomainConf] Skip removing domain config (is_support: 0, is_enabled: 0)"},
        {"no configuration", "", nullptr, 0, false,
         "[MigrateCheckDomainConf] Skip removing domain config (is_support: 0, is_enabled: 0)"},
        {"ads member", "", joined.c_str(), 0, true,
         "[MigrateCheckDomainConf] Success to removing config of domain"},
        {"nt domain member", "supportdomain=\"no\"\n",
         "[global]\n\tworkgroup=CORP\n\tsecurity=DOMAIN\n\tserver string=VOS\n", 0, true,
         "[MigrateCheckDomainConf] Success to removing config of domain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(ApplianceDescription(), std::nullopt);
        Write("/etc.defaults/vexainfo.conf", std::string("supportraid=\"yes\"\n") + c.defaults);
        Write(kInfo, "domainjoined=\"yes\"\nenableduserhome=\"yes\"\nldapbinded=\"no\"\n");
        Write(kNsswitch, "passwd:     files winbind\nshadow:     files winbind\ngroup:      files winbind\n");
        if (c.smb)
            Write(kSmbConf, c.smb);
        else
            Remove(kSmbConf);
        const std::string smb_before = File(kSmbConf);
        EXPECT_EQ(Call(MigrateCheckDomainConf), c.result);
        EXPECT_TRUE(Logged(c.logged));
        if (c.cleared) {
            const std::string smb = File(kSmbConf);
            EXPECT_NE(smb.find("\tsecurity=user\n"), std::string::npos) << smb;
            EXPECT_NE(smb.find("\tworkgroup=WorkGroup\n"), std::string::npos) << smb;
            EXPECT_NE(smb.find("\tserver string=VOS\n"), std::string::npos) << smb;
            EXPECT_EQ(smb.find("realm"), std::string::npos) << smb;
            EXPECT_EQ(smb.find("password server"), std::string::npos) << smb;
            EXPECT_EQ(File(kInfo), "domainjoined=\"no\"\nenableduserhome=\"no\"\nldapbinded=\"no\"\n");
            EXPECT_EQ(File(kNsswitch), "passwd:     files\nshadow:     files\ngroup:      files\n");
        } else {
            EXPECT_EQ(File(kSmbConf), smb_before);
            EXPECT_EQ(File(kInfo), "domainjoined=\"yes\"\nenableduserhome=\"yes\"\nldapbinded=\"no\"\n");
        }
        if (!c.smb) {
            EXPECT_TRUE(Logged("key [security] not found or error!!"));
        }
    }
}

// Write failures (files limited to a few bytes): a membership change that cannot be made
// fails the action and changes no setting; a password file that cannot be copied stays
// as it is, and no copy is left behind.
TEST_F(FileSharingMigrationTest, WriteFailuresKeepTheFiles) {
    Write("/etc.defaults/vexainfo.conf", "supportraid=\"yes\"\n");
    Write(kInfo, "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
    const std::string smb = "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n";
    Write(kSmbConf, smb);
    const std::string passwd = Account("root", "0") + Account("admin", "1024");
    Write(kSmbPasswd, passwd, 0600);
    const appliance::RunResult r = app_->RunFunction([] {
        ::openlog("updater", LOG_PID, LOG_USER);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {16, 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        const int domain = MigrateCheckDomainConf();
        const int passwd = UpdateSmbPasswd();
        return domain == -1 && passwd == -1 ? 0 : 11;
    });
    app_->PumpCaptures(50);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(File(kSmbConf), smb);
    EXPECT_EQ(File(kInfo), "domainjoined=\"yes\"\nenableduserhome=\"yes\"\n");
    EXPECT_TRUE(LoggedMatching(R"(Failed to clear domain info, errno=\[0x.*\])"));
    EXPECT_TRUE(Logged("[MigrateCheckDomainConf] Failed to removing config of domain"));
    EXPECT_EQ(File(kSmbPasswd), passwd);
    EXPECT_EQ(PrivateFolder(), ".\n..\nsmbpasswd\n");
    EXPECT_EQ(app_->Run({"/bin/ls", "-a", "/usr/vexa/etc"}).out.find("smb.conf."), std::string::npos);
}

}  // namespace

// The Samba password filter on a file of its own (the appliance tests run it on the
// appliance's file): lines are copied byte for byte.

namespace {

class SmbPasswdTest : public vos_test::TempDirTest {};

// A NUL byte inside a kept line once ended the copy of that line there: the rest of it
// and its line feed were lost, and the next line was joined onto what was left.
TEST_F(SmbPasswdTest, KeptLinesAreCopiedWholeEvenWithANulByte) {
    static const char kInput[] =
        "root:0:XXXX:AAAA:[U          ]:LCT-00000000:\n"
        "admin:1024:XX\0XX:BBBB:[U          ]:LCT-5A1B2C3D:\n"
        "joe:1025:YYYY:CCCC:[U          ]:LCT-5A1B2C3D:\n";
    static const char kKept[] =
        "admin:1024:XX\0XX:BBBB:[U          ]:LCT-5A1B2C3D:\n"
        "joe:1025:YYYY:CCCC:[U          ]:LCT-5A1B2C3D:\n";
    const std::string path = Write("smbpasswd", std::string(kInput, sizeof kInput - 1));
    ASSERT_EQ(UpdateSmbPasswdIn(path.c_str()), 0);
    EXPECT_TRUE(vos_test::FileContainsExactly(path, std::string(kKept, sizeof kKept - 1)));
}

TEST_F(SmbPasswdTest, SystemAccountsGoOthersStay) {
    const std::string path = Write("smbpasswd",
                                   "# x:0:\n"
                                   "  daemon:2:x\n"
                                   "guest:1023:x\n"
                                   "bad:abc:x\n"
                                   "big:99999999999999999999:x\n"
                                   "last:1");
    ASSERT_EQ(UpdateSmbPasswdIn(path.c_str()), 0);
    EXPECT_TRUE(vos_test::FileContainsExactly(path, "# x:0:\nbad:abc:x\nbig:99999999999999999999:x\nlast:1"));
}

}  // namespace
