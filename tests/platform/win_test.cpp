// The Windows-network membership: query, join, domain administrators, run inside a virtual appliance.
#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "platform/win.h"
#include "tests/platform/platform_appliance.h"

namespace {

using namespace platform_test;
using WinTest = PlatformApplianceTest;

// Checks the Windows-network membership as read from and written to the `[global]` section of
// `kSmb`, with the joined flag kept in `kInfo`. The query test writes a new configuration for each
// row. The second test is one sequence: a workgroup join renames the group to `OFFICE`, and the
// administrators' entry is then built from that name.
TEST_F(WinTest, QueryReadsTheMembership) {
    struct Case {
        const char *global;
        const char *want;  // "<result> <name> <domain> <running>"
    };
    // Both `workgroup` and `security` are required. With `security=ads` the realm is required as
    // well and is reported in place of the workgroup, while `security=domain` reports the
    // workgroup. The value's case and spaces around `=` do not matter.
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
                      // Ten bytes hold nine characters and the terminator, so `CORP.EXAMPLE.COM`
                      // comes back as `CORP.EXAM`, and the call still succeeds.
                      char name[10] = "-";  // cuts longer names
                      int domain = 0, running = 0;
                      const int r = WINIQuery1(name, sizeof name, &domain, &running);
                      std::printf("%d %s %d %d", r, r == 0 ? name : "-", domain, running);
                      return 0;
                  }),
                  c.want);
    }
}

TEST_F(WinTest, WorkgroupAndDomainAdministrators) {
    ASSERT_TRUE(
        app_->WriteFile(kSmb, "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n"));
    // Without `clear` the old domain's realm stays; a domain join is not offered; a name
    // that is no single value is refused.
    EXPECT_EQ(Inside([] {
                  VEXA_WIN_JOIN join{};
                  join.kind = kWinJoinDomain;
                  std::strcpy(join.name, "CORP");
                  std::strcpy(join.password, "secret-never-logged");
                  const int domain = VEXAWinJoin1(&join);
                  join.kind = kWinJoinWorkgroup;
                  // Written as it stands, the line break would end the value and `[x]` would open
                  // a new section.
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
    EXPECT_NE(smb.find("\tsecurity=user\n"), std::string::npos) << smb;
    EXPECT_NE(smb.find("\trealm=CORP.EXAMPLE.COM\n"), std::string::npos) << smb;
    // The password contains `secret`, so finding that word in a log line would mean the join had
    // logged it.
    for (const appliance::SyslogLine &l : app_->syslog()) EXPECT_EQ(l.text.find("secret"), std::string::npos);

    // A joined domain's administrators administer the file sharing, once.
    EXPECT_EQ(Inside([] {
                  // The call is made twice to show that repeating it does not add a second entry.
                  const int a = VEXAWinDomainJoinedSet(1);
                  const int b = VEXAWinDomainJoinedSet(1);
                  std::printf("%d %d", a, b);
                  return 0;
              }),
              "0 0");
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\ndomainjoined=\"yes\"\n");
    const std::string admins = File(kSmb);
    EXPECT_NE(admins.find("\tadmin users=@\"OFFICE\\domain admins\"\n"), std::string::npos) << admins;
    // The second search starts one character after the first hit, so `npos` means the group is
    // listed once.
    EXPECT_EQ(admins.find("domain admins", admins.find("domain admins") + 1), std::string::npos) << admins;
    EXPECT_EQ(Inside([] {
                  std::printf("%d", VEXAWinDomainJoinedSet(0));
                  return 0;
              }),
              "0");
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\ndomainjoined=\"no\"\n");
}

}  // namespace
