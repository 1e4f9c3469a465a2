// The Samba password filter on a file of its own (the appliance tests run it on the
// appliance's file): lines are copied byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/file_fixture.h"
#include "updater/migration/file_sharing_migration.h"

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
