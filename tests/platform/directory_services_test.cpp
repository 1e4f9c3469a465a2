// The name-service switch, the Windows-network membership and the share recycle bins, run
// inside a virtual appliance (fixed /etc and /usr/vexa paths).
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "platform/nss.h"
#include "platform/share.h"
#include "platform/win.h"
#include "tests/support/updater_appliance.h"

namespace {

// Paths as the code inside the appliance sees them. The tests reach the same files from outside
// through WriteFile, File and HostPath.
constexpr const char *kNss = "/etc/nsswitch.conf";
constexpr const char *kSmb = "/usr/vexa/etc/smb.conf";
constexpr const char *kInfo = "/etc/vexainfo.conf";
constexpr const char *kShares = "/usr/vexa/etc/share.conf";

// Gives the tests the same small set of configuration files to start from. A test rewrites the
// file it is about, runs the calls through Inside, and compares the printed results and the files
// left behind.
class DirectoryServicesTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        // A skip in the base SetUp just returns from that function, so without this check the
        // appliance would be started for a test that is already skipped.
        if (IsSkipped()) return;
        appliance::Description desc;
        desc.files.push_back(appliance::File(kInfo, "runsamba=\"yes\"\n"));
        desc.files.push_back(appliance::File(kNss, "passwd: files\n"));
        desc.files.push_back(appliance::File(kSmb, "[global]\n\tworkgroup=HOME\n\tsecurity=user\n"));
        desc.files.push_back(appliance::File(kShares, "[public]\npath=/volume1/public\n"));
        desc.files.push_back(appliance::File("/tmp/.keep", ""));
        Start(desc, std::nullopt);
    }

    // Runs `fn` in the appliance and returns what it printed. Bodies print their results instead
    // of returning them, since one string can carry several values, negative ones and error codes;
    // the exit code is left to say that the body ran to its end.
    std::string Inside(const std::function<int()> &fn) {
        const appliance::RunResult r = app_->RunFunction([&fn] {
            ::openlog("test", LOG_PID, LOG_USER);
            // Starts from no error, so a code printed by the body was set by the calls it made.
            VLIBCErrSetCode(0);
            return fn();
        });
        // Lets log lines sent by the body arrive before a test looks through them.
        app_->PumpCaptures(50);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        return r.out;
    }
};

// One source of one database line, on and off; the other lines stay as they are.
TEST_F(DirectoryServicesTest, NssSourceOnAndOff) {
    struct Case {
        const char *line;
        const char *source;
        int on;
        const char *want;  // the line afterwards
    };
    // Switching on appends the source and does not repeat one that is there; switching off removes
    // it wherever it stands. The fourth case also shows the blank after the colon being put in
    // when the line is rewritten. Asking for the present state succeeds too.
    const Case cases[] = {
        {"passwd: files", "ldap", 1, "passwd: files ldap"},
        {"passwd: files ldap", "ldap", 1, "passwd: files ldap"},
        {"passwd: files ldap winbind", "ldap", 0, "passwd: files winbind"},
        {"passwd:winbind files", "winbind", 0, "passwd: files"},
        {"passwd: files", "winbind", 0, "passwd: files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.source);
        // The target line stands between a commented-out "passwd" line and a database whose name
        // merely begins with "passwd". A looser match would change one of those, and the
        // comparison of the whole file would show it.
        ASSERT_TRUE(app_->WriteFile(kNss, std::string("#passwd: x\n") + c.line + "\npasswdx: files\n"));
        EXPECT_EQ(Inside([&c] {
                      std::printf("%d", VEXALdapNssSet("passwd", c.source, c.on));
                      return 0;
                  }),
                  "0");
        EXPECT_EQ(File(kNss), std::string("#passwd: x\n") + c.want + "\npasswdx: files\n");
    }
    EXPECT_EQ(Inside([] {
                  // The result is stored before printing because the arguments of one call are
                  // evaluated in no fixed order, and VLIBCErrGet could otherwise run before the
                  // call it reports on. An unknown database and a null one give different codes.
                  const int r = VEXALdapNssSet("netgroup", "ldap", 1);
                  std::printf("%d 0x%04X ", r, VLIBCErrGet());
                  const int absent = VEXALdapNssSet(nullptr, "ldap", 1);
                  std::printf("%d 0x%04X", absent, VLIBCErrGet());
                  return 0;
              }),
              "-1 0x4000 -1 0x0D00");
}

TEST_F(DirectoryServicesTest, QueryReadsTheMembership) {
    struct Case {
        const char *global;
        const char *want;  // "<result> <name> <domain> <running>"
    };
    // The domain flag is 1 for "domain" and for "ads", whose letter case does not matter, and an
    // ads membership is named by its realm instead of its workgroup. A missing realm under ads, a
    // missing workgroup or a missing security line makes the query fail. Long names are cut to
    // nine characters: CORP.EXAMPLE.COM becomes CORP.EXAM.
    const Case cases[] = {
        {"\tworkgroup=HOME\n\tsecurity=user\n", "0 HOME 0 1"},
        {"\tworkgroup=CORP\n\tsecurity=domain\n", "0 CORP 1 1"},
        {"\tworkgroup=CORP\n\tsecurity = ADS\n\trealm=CORP.EXAMPLE.COM\n", "0 CORP.EXAM 1 1"},
        {"\tworkgroup=CORP\n\tsecurity=ads\n", "-1 - 0 0"},
        {"\tsecurity=user\n", "-1 - 0 0"},
        {"\tworkgroup=HOME\n", "-1 - 0 0"},
        {"\tworkgroup=A-VERY-LONG-WORKGROUP-NAME\n\tsecurity=user\n", "0 A-VERY-LO 0 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.global);
        ASSERT_TRUE(app_->WriteFile(kSmb, std::string("[global]\n") + c.global));
        EXPECT_EQ(Inside([] {
                      char name[10] = "-";  // cuts longer names
                      int domain = 0, running = 0;
                      const int r = WINIQuery1(name, sizeof name, &domain, &running);
                      // On failure a dash is printed in place of the name, so the test makes no
                      // demand on the buffer then. The two numbers are printed in both cases and
                      // must still be 0 after a failure.
                      std::printf("%d %s %d %d", r, r == 0 ? name : "-", domain, running);
                      return 0;
                  }),
                  c.want);
    }
}

// The steps build on each other: the workgroup set by the last join, OFFICE, is the one that the
// administrators' entry must name later.
TEST_F(DirectoryServicesTest, WorkgroupAndDomainAdministrators) {
    ASSERT_TRUE(
        app_->WriteFile(kSmb, "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n"));
    // Without `clear` the old domain's realm stays; a domain join is not offered; a name
    // that is no single value is refused.
    EXPECT_EQ(Inside([] {
                  // Zeroing the record leaves `clear` off, which is what keeps the realm line in
                  // place.
                  VEXA_WIN_JOIN join{};
                  join.kind = kWinJoinDomain;
                  std::strcpy(join.name, "CORP");
                  std::strcpy(join.password, "secret-never-logged");
                  const int domain = VEXAWinJoin1(&join);
                  join.kind = kWinJoinWorkgroup;
                  // Written out as it is, this name would end the workgroup line and begin a
                  // section [x] in smb.conf.
                  std::strcpy(join.name, "A\n[x]");
                  const int bad = VEXAWinJoin1(&join);
                  std::strcpy(join.name, "OFFICE");
                  const int keep = VEXAWinJoin1(&join);
                  std::printf("%d %d %d", domain, bad, keep);
                  return 0;
              }),
              "-1 -1 0");
    const std::string smb = File(kSmb);
    EXPECT_NE(smb.find("\tworkgroup=OFFICE\n"), std::string::npos) << smb;
    // Joining a workgroup moves the security mode from ads back to user.
    EXPECT_NE(smb.find("\tsecurity=user\n"), std::string::npos) << smb;
    EXPECT_NE(smb.find("\trealm=CORP.EXAMPLE.COM\n"), std::string::npos) << smb;
    // The password stays in the record for the three joins, refused ones included, and must not
    // turn up in a log line from them.
    for (const appliance::SyslogLine &l : app_->syslog()) EXPECT_EQ(l.text.find("secret"), std::string::npos);

    // A joined domain's administrators administer the file sharing, once.
    EXPECT_EQ(Inside([] {
                  // Set twice, so that the checks below can tell whether a repeated call adds the
                  // entries again.
                  const int a = VEXAWinDomainJoinedSet(1);
                  const int b = VEXAWinDomainJoinedSet(1);
                  std::printf("%d %d", a, b);
                  return 0;
              }),
              "0 0");
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\ndomainjoined=\"yes\"\n");
    const std::string admins = File(kSmb);
    EXPECT_NE(admins.find("\tadmin users=@\"OFFICE\\domain admins\"\n"), std::string::npos) << admins;
    // Searches again from one character past the first match, so npos means a single entry. Had
    // the first search failed, npos + 1 would wrap to 0 and this check would pass, which is why
    // the check above comes first.
    EXPECT_EQ(admins.find("domain admins", admins.find("domain admins") + 1), std::string::npos) << admins;
    EXPECT_EQ(Inside([] {
                  std::printf("%d", VEXAWinDomainJoinedSet(0));
                  return 0;
              }),
              "0");
    // The value changes on its own line; a second domainjoined line would fail this comparison of
    // the whole file.
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\ndomainjoined=\"no\"\n");
}

TEST_F(DirectoryServicesTest, RecycleBinOfOneShare) {
    // Already as asked: the database is not rewritten.
    ASSERT_TRUE(app_->WriteFile(
        kShares, "[public]\npath=/volume1/public\n[photo]\npath=/volume1/photo\nrecyclebin=yes\n"));
    const std::string before = File(kShares);
    EXPECT_EQ(Inside([] {
                  // "public" has no recyclebin line, and that counts as off: the call succeeds
                  // without adding one.
                  std::printf("%d %d", VEXAShareRecycleStatusSet("public", 0),
                              VEXAShareRecycleStatusSet("photo", 1));
                  return 0;
              }),
              "0 0");
    EXPECT_EQ(File(kShares), before);
    EXPECT_EQ(Inside([] {
                  const int off = VEXAShareRecycleStatusSet("photo", 0);
                  // "home" has no section in share.conf and is still accepted; its setting goes
                  // into vexainfo.conf, as the last comparison of this part shows.
                  const int home = VEXAShareRecycleStatusSet("home", 1);
                  // The failing call comes last, so the error code printed next belongs to it.
                  const int missing = VEXAShareRecycleStatusSet("nosuch", 1);
                  std::printf("%d %d %d 0x%04X", off, home, missing, VLIBCErrGet());
                  return 0;
              }),
              "0 0 -1 0x2200");
    EXPECT_NE(File(kShares).find("[photo]\n"), std::string::npos);
    EXPECT_NE(File(kShares).find("recyclebin=no\n"), std::string::npos);
    EXPECT_EQ(File(kShares).find("recyclebin=yes"), std::string::npos);
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\nenable_homeshare_recyclebin=\"yes\"\n");

    // No database: no shares.
    ASSERT_EQ(::unlink(app_->HostPath(kShares).c_str()), 0);
    EXPECT_EQ(Inside([] {
                  VLIBSzList *list = VLIBCSzListAlloc(128);
                  // The missing database gives 0, the answer for an empty list, and not -1.
                  std::printf("%d", VEXAShareEnum(&list));
                  // VEXAShareEnum was given the address of `list`, so the pointer freed is
                  // whichever one it left there.
                  VLIBCSzListFree(list);
                  return 0;
              }),
              "0");
}

}  // namespace
