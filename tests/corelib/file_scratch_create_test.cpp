/*
 * Plants something at a scratch name, calls VLIBCFileScratchCreate on it, and checks both what
 * stands at the name afterwards and what the call had to leave alone. The first test runs this
 * over a table in which each row gets its own temporary directory, so no row sees another's
 * leftovers. The second covers names the call must refuse: it returns -1, and VLIBCErrGet tells a
 * path that cannot be used from a bad argument.
 */
#include "corelib/file_scratch_create.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Whatever is at the scratch name beforehand, afterwards it is an empty regular file of
// ours with mode 0600, and nothing a link pointed to has changed.
TEST(FileScratchCreate, WhateverIsAtTheNameBecomesAnEmptyFileOfOurs) {
    struct Case {
        const char *name;
        void (*plant)(const ScopedTempDir &, const std::string &path);
    };
    const Case cases[] = {
        {"nothing", [](const ScopedTempDir &, const std::string &) {}},
        {"a file an earlier run left",
         [](const ScopedTempDir &, const std::string &p) { ASSERT_TRUE(WriteTextFile(p, "old\n", 0666)); }},
        {"a link to a victim file",
         [](const ScopedTempDir &d, const std::string &p) {
             ASSERT_EQ(::symlink(d.Join("victim").c_str(), p.c_str()), 0);
         }},
        {"a link to a victim that does not exist yet",
         [](const ScopedTempDir &d, const std::string &p) {
             ASSERT_EQ(::symlink(d.Join("absent").c_str(), p.c_str()), 0);
         }},
        {"a link to a folder",
         [](const ScopedTempDir &d, const std::string &p) {
             ASSERT_EQ(::symlink(d.path().c_str(), p.c_str()), 0);
         }},
        {"a FIFO",
         [](const ScopedTempDir &, const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        ASSERT_TRUE(WriteTextFile(dir.Join("victim"), "precious\n"));
        const std::string path = dir.Join("cksum.tmp");
        // An ASSERT inside a plant function returns only from that function, so this wrapper is
        // what ends the test when planting fails. Without it the row would go on with nothing
        // planted at the name.
        ASSERT_NO_FATAL_FAILURE(c.plant(dir, path));

        ASSERT_EQ(VLIBCFileScratchCreate(path.c_str()), 0);
        struct stat st;
        // lstat looks at the name itself. With stat, a surviving link to the victim would pass the
        // regular file check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(ReadTextFile(dir.Join("victim")), "precious\n");
        // Opening the name through the dangling link would have created this target.
        EXPECT_NE(::access(dir.Join("absent").c_str(), F_OK), 0);
    }
}

TEST(FileScratchCreate, WhatCannotBeReplacedFails) {
    ScopedTempDir dir;
    const std::string folder = dir.Join("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteTextFile(folder + "/kept", "x"));
    EXPECT_EQ(VLIBCFileScratchCreate(folder.c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrOpen);
    EXPECT_EQ(ReadTextFile(folder + "/kept"), "x");
    EXPECT_EQ(VLIBCFileScratchCreate(dir.Join("no/such/dir/x").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrOpen);
    EXPECT_EQ(VLIBCFileScratchCreate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VLIBCFileScratchCreate(""), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

}  // namespace
