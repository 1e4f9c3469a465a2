/*
 * Tests listing a directory's names into a string list, with flags that choose directories or
 * files and say how a pattern is matched. The fixture fills a temporary directory with files,
 * directories, symbolic links and a pipe, and allocates the list before each test and frees it
 * afterwards. The call gets the address of list_, so the tests read the outcome through list_ once
 * it returns.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/file_enum_dir.h"
#include "corelib/sz_list.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// A directory holding: a.sh, b.txt, B.SH (files), sub/, tools/ (directories),
// link.sh -> a.sh, linkdir -> sub, dangling -> nowhere, fifo.
class EnumDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *f : {"a.sh", "b.txt", "B.SH"}) ASSERT_TRUE(WriteTextFile(dir_.Join(f), "x"));
        for (const char *d : {"sub", "tools"}) ASSERT_EQ(::mkdir(dir_.Join(d).c_str(), 0755), 0);
        ASSERT_EQ(::symlink("a.sh", dir_.Join("link.sh").c_str()), 0);
        ASSERT_EQ(::symlink("sub", dir_.Join("linkdir").c_str()), 0);
        // This link without a target and the pipe below appear in no expected result, not even for
        // flags 0.
        ASSERT_EQ(::symlink("nowhere", dir_.Join("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(dir_.Join("fifo").c_str(), 0644), 0);
        list_ = VLIBCSzListAlloc(0);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override { VLIBCSzListFree(list_); }

    // The listed names, sorted (the directory's own order is not fixed).
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < list_->count; ++i) names.emplace_back(VLIBCSzListGet(list_, i));
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedTempDir dir_;
    // Null from the start, so that TearDown has a defined value if SetUp stops at an assertion
    // before the allocation.
    VLIBSzList *list_ = nullptr;
};

// The rows show the flag bits: 0x40 directories, 0x80 files, 0x02 pattern at the start, 0x04 at
// the end, 0x400 ignoring case. They combine, as in 0x484 = 0x400 + 0x80 + 0x04. Links count as
// what they point to, so link.sh is a file and linkdir a directory. Expected names are in byte
// order, capitals first, because Names sorts that way.
TEST_F(EnumDirTest, FlagsChooseDirectoriesFilesOrBoth) {
    struct Case {
        const char *name;
        const char *pattern;
        int flags;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"flags 0: both", nullptr, 0, {"B.SH", "a.sh", "b.txt", "link.sh", "linkdir", "sub", "tools"}},
        {"directories", nullptr, 0x40, {"linkdir", "sub", "tools"}},
        {"files", nullptr, 0x80, {"B.SH", "a.sh", "b.txt", "link.sh"}},
        {"both bits", nullptr, 0xC0, {"B.SH", "a.sh", "b.txt", "link.sh", "linkdir", "sub", "tools"}},
        {"pattern anywhere", "sh", 0x80, {"a.sh", "link.sh"}},
        {"pattern at the end", ".sh", 0x84, {"a.sh", "link.sh"}},
        {"pattern at the start", "li", 0x02, {"link.sh", "linkdir"}},
        {"pattern in capitals", ".sh", 0x484, {"B.SH", "a.sh", "link.sh"}},
        {"pattern matching nothing", "zzz", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The call appends, so names left by the row before would spoil both the count and the
        // comparison.
        VLIBCSzListClear(list_);
        EXPECT_EQ(VLIBCFileEnumDir(dir_.path().c_str(), c.pattern, &list_, c.flags),
                  static_cast<int>(c.expected.size()));
        EXPECT_EQ(Names(), c.expected);
    }
}

TEST_F(EnumDirTest, AppendsToWhatTheListHolds) {
    ASSERT_GE(VLIBCSzListPush(&list_, "earlier"), 0);
    // The result is the list's count after the call, not the number of names added: linkdir, sub
    // and tools plus "earlier" make 4.
    EXPECT_EQ(VLIBCFileEnumDir(dir_.path().c_str(), nullptr, &list_, 0x40), 4);
    EXPECT_STREQ(VLIBCSzListGet(list_, 0), "earlier");
}

TEST_F(EnumDirTest, GrowsTheListForManyNames) {
    const std::string many = dir_.Join("many");
    ASSERT_EQ(::mkdir(many.c_str(), 0755), 0);
    // Names of 26 to 28 characters: with their terminators the 300 names need 8,590 bytes.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(WriteTextFile(many + "/file_with_a_longish_name_" + std::to_string(i), ""));
    EXPECT_EQ(VLIBCFileEnumDir(many.c_str(), nullptr, &list_, 0), 300);
    EXPECT_EQ(list_->count, 300);
}

// Bad arguments give 0x0D00; a path that is missing or is not a directory gives 0x0900.
TEST_F(EnumDirTest, BadArgumentsAndMissingDirectory) {
    struct Case {
        const char *name;
        const char *dir;
        VLIBSzList **list;
        int flags;
        int code;
    };
    VLIBSzList *null_list = nullptr;
    const std::string missing = dir_.Join("missing");
    const std::string file = dir_.Join("a.sh");
    const Case cases[] = {
        {"null directory", nullptr, &list_, 0, 0x0D00},
        {"null list address", dir_.path().c_str(), nullptr, 0, 0x0D00},
        {"null list", dir_.path().c_str(), &null_list, 0, 0x0D00},
        {"negative flags", dir_.path().c_str(), &list_, -1, 0x0D00},
        {"missing directory", missing.c_str(), &list_, 0, 0x0900},
        {"a file", file.c_str(), &list_, 0, 0x0900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset so that the code of the row before cannot satisfy this row's check.
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileEnumDir(c.dir, nullptr, c.list, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
    // None of the refused calls may have left a name in the list.
    EXPECT_EQ(list_->count, 0);
}

}  // namespace
