// The name-service switch's database lines, run inside a virtual appliance.
#include <cstdio>
#include <string>

#include "corelib/err.h"
#include "platform/nss.h"
#include "tests/platform/platform_appliance.h"

namespace {

using namespace platform_test;
using NssTest = PlatformApplianceTest;

// One source of one database line, on and off; the other lines stay as they are.
TEST_F(NssTest, SourceOnAndOff) {
    struct Case {
        const char *line;
        const char *source;
        int on;
        const char *want;  // the line afterwards
    };
    // Adding a source that is there already, or removing one that is not, gives 0 and leaves the
    // line as it was. A line without a blank after the colon is read too and comes back with one:
    // "passwd:winbind files" without winbind becomes "passwd: files".
    const Case cases[] = {
        {"passwd: files", "ldap", 1, "passwd: files ldap"},
        {"passwd: files ldap", "ldap", 1, "passwd: files ldap"},
        {"passwd: files ldap winbind", "ldap", 0, "passwd: files winbind"},
        {"passwd:winbind files", "winbind", 0, "passwd: files"},
        {"passwd: files", "winbind", 0, "passwd: files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.source);
        // The "#passwd:" line before and the "passwdx:" line behind must come back unchanged, so
        // an edit that finds its line by a loose text match fails here.
        ASSERT_TRUE(app_->WriteFile(kNss, std::string("#passwd: x\n") + c.line + "\npasswdx: files\n"));
        EXPECT_EQ(Inside([&c] {
                      std::printf("%d", VEXALdapNssSet("passwd", c.source, c.on));
                      return 0;
                  }),
                  "0");
        EXPECT_EQ(File(kNss), std::string("#passwd: x\n") + c.want + "\npasswdx: files\n");
    }
    EXPECT_EQ(Inside([] {
                  // Each result goes into a variable before the code is read, as the order in
                  // which the arguments of printf are evaluated is unspecified.
                  const int r = VEXALdapNssSet("netgroup", "ldap", 1);
                  std::printf("%d 0x%04X ", r, VLIBCErrGet());
                  const int absent = VEXALdapNssSet(nullptr, "ldap", 1);
                  std::printf("%d 0x%04X", absent, VLIBCErrGet());
                  return 0;
              }),
              "-1 0x4000 -1 0x0D00");
}

}  // namespace
