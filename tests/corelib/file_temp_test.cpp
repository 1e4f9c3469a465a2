/*
 * Exercises two ways of creating temporary files: one opens a stream on a name made from a
 * template, the other puts an empty file at a fixed name. Both run inside scratch directories, so
 * planted links, FIFOs and folders stay apart from other tests. Successful calls are judged by
 * what is then on disk: type, mode, owner, size and contents. Failing calls are judged by the
 * return value first and the library's error code straight after it.
 */
#include "corelib/file_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// VLIBCFileTempfileOpen in a fresh directory of its own.
class FileTempfileOpenTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;
};

TEST_F(FileTempfileOpenTest, TempfileOpenCreatesAUniqueWritableFile) {
    std::string tmpl = dir_.Join("file.XXXXXX");
    // Copied before the first call, because the call rewrites the Xs in place; both calls thus
    // start from the same template and must still end with different names.
    std::string tmpl2 = tmpl;
    FILE *f = VLIBCFileTempfileOpen(tmpl.data());
    ASSERT_NE(f, nullptr);
    FILE *f2 = VLIBCFileTempfileOpen(tmpl2.data());
    ASSERT_NE(f2, nullptr);
    EXPECT_NE(tmpl, tmpl2);
    EXPECT_EQ(tmpl.find("XXXXXX"), std::string::npos);
    EXPECT_GE(std::fputs("new contents\n", f), 0);
    // Closing flushes the buffered text, so the read below must come after it.
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(std::fclose(f2), 0);
    EXPECT_EQ(ReadTextFile(tmpl), "new contents\n");
    struct stat st;
    ASSERT_EQ(::stat(tmpl.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The descriptor is not inherited by programs the process runs.
    std::string tmpl3 = dir_.Join("x.XXXXXX");
    FILE *f3 = VLIBCFileTempfileOpen(tmpl3.data());
    ASSERT_NE(f3, nullptr);
    EXPECT_TRUE(::fcntl(::fileno(f3), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::fclose(f3), 0);
}

TEST_F(FileTempfileOpenTest, TempfileOpenFailures) {
    // Cleared before each failing call, so that the code read afterwards cannot be left over from
    // an earlier one.
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCFileTempfileOpen(nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);

    std::string no_x = dir_.Join("file.tmp");
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCFileTempfileOpen(no_x.data()), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);

    std::string missing_dir = dir_.Join("no/file.XXXXXX");
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCFileTempfileOpen(missing_dir.data()), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
}

// Whatever is at the scratch name beforehand, afterwards it is an empty regular file of
// ours with mode 0600, and nothing a link pointed to has changed.
TEST(FileScratchCreate, WhateverIsAtTheNameBecomesAnEmptyFileOfOurs) {
    struct Case {
        const char *name;
        // Runs once the victim file exists, and puts the case's obstacle at `path`.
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
             // Creating through this dangling link would make "absent" appear, which the last
             // check of the loop rules out.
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
        // A failed ASSERT inside the lambda only returns from the lambda; this wrapper makes it
        // end the test too.
        ASSERT_NO_FATAL_FAILURE(c.plant(dir, path));

        ASSERT_EQ(VLIBCFileScratchCreate(path.c_str()), 0);
        struct stat st;
        // lstat does not follow links, so a link left in place would show up as a link and fail
        // the regular-file check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The 07777 mask also covers the setuid, setgid and sticky bits, so none of those may be
        // set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(ReadTextFile(dir.Join("victim")), "precious\n");
        EXPECT_NE(::access(dir.Join("absent").c_str(), F_OK), 0);
    }
}

TEST(FileScratchCreate, WhatCannotBeReplacedFails) {
    ScopedTempDir dir;
    const std::string folder = dir.Join("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // With a file inside, the folder cannot be removed by a plain rmdir, and the file's survival
    // shows that the contents were left alone.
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
