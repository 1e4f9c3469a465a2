// The share database's recycle bins, run inside a virtual appliance.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "platform/share.h"
#include "tests/platform/platform_appliance.h"

namespace {

using namespace platform_test;
using ShareTest = PlatformApplianceTest;

// Switches recycle bins on and off and checks which file records the change. The calls run inside
// the appliance and print their results, which `Inside` returns for comparison, while the files
// are read back from the test. The steps build on one database, which the last step deletes.
TEST_F(ShareTest, RecycleBinOfOneShare) {
    // Already as asked: the database is not rewritten.
    ASSERT_TRUE(app_->WriteFile(
        kShares, "[public]\npath=/volume1/public\n[photo]\npath=/volume1/photo\nrecyclebin=yes\n"));
    const std::string before = File(kShares);
    // `public` has no `recyclebin` key, which counts as off, so asking for 0 changes nothing.
    EXPECT_EQ(Inside([] {
                  std::printf("%d %d", VEXAShareRecycleStatusSet("public", 0),
                              VEXAShareRecycleStatusSet("photo", 1));
                  return 0;
              }),
              "0 0");
    EXPECT_EQ(File(kShares), before);
    EXPECT_EQ(Inside([] {
                  const int off = VEXAShareRecycleStatusSet("photo", 0);
                  const int home = VEXAShareRecycleStatusSet("home", 1);
                  const int missing = VEXAShareRecycleStatusSet("nosuch", 1);
                  // The error code belongs to the last call, the one for the unknown share.
                  std::printf("%d %d %d 0x%04X", off, home, missing, VLIBCErrGet());
                  return 0;
              }),
              "0 0 -1 0x2200");
    EXPECT_NE(File(kShares).find("[photo]\n"), std::string::npos);
    EXPECT_NE(File(kShares).find("recyclebin=no\n"), std::string::npos);
    EXPECT_EQ(File(kShares).find("recyclebin=yes"), std::string::npos);
    // The home share is switched through a key in this file, not through a section of the share
    // database.
    EXPECT_EQ(File(kInfo), "runsamba=\"yes\"\nenable_homeshare_recyclebin=\"yes\"\n");

    // No database: no shares.
    ASSERT_EQ(::unlink(app_->HostPath(kShares).c_str()), 0);
    EXPECT_EQ(Inside([] {
                  VLIBSzList *list = VLIBCSzListAlloc(128);
                  std::printf("%d", VEXAShareEnum(&list));
                  VLIBCSzListFree(list);
                  return 0;
              }),
              "0");
}

}  // namespace
