/*
 * Checks four path helpers, VLIBCFileTouch(), VLIBCFileIsRegular(), VLIBCFileCheckDir() and
 * VLIBCFileTruncate(), against real files, directories, links and a FIFO. The fixture builds these
 * entries in a scratch directory before a test body runs, and the tests reach them through
 * dir_.Join(). Where a refusal is expected, the test clears the library's error code first and
 * reads it back afterwards, so a code left by an earlier case cannot pass for the right one. The
 * FIFO has no peer at its other end, so a helper that did a blocking open on it would hang the
 * test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/file_ops.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// A fixture directory holding: file (regular, "data"), dir/, link_to_file, link_to_dir,
// dangling (a link to nothing), fifo.
class FileHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteTextFile(dir_.Join("file"), "data"));
        ASSERT_EQ(::mkdir(dir_.Join("dir").c_str(), 0755), 0);
        ASSERT_EQ(::symlink(dir_.Join("file").c_str(), dir_.Join("link_to_file").c_str()), 0);
        ASSERT_EQ(::symlink(dir_.Join("dir").c_str(), dir_.Join("link_to_dir").c_str()), 0);
        // "nowhere" is not created, so the link itself exists while stat() through it fails.
        ASSERT_EQ(::symlink(dir_.Join("nowhere").c_str(), dir_.Join("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(dir_.Join("fifo").c_str(), 0644), 0);
    }
    ScopedTempDir dir_;
};

TEST_F(FileHelpersTest, TouchCreatesAMissingFileEmpty) {
    const std::string path = dir_.Join("new");
    EXPECT_EQ(VLIBCFileTouch(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileHelpersTest, TouchLeavesAnExistingFileAlone) {
    const std::string path = dir_.Join("file");
    // Both times are set far in the past, so a touch that updated either of them would show up as
    // a different tv_sec below.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    EXPECT_EQ(VLIBCFileTouch(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(ReadTextFile(path), "data");  // after the stat: reading updates the access time
}

TEST_F(FileHelpersTest, TouchRefusesWhatCannotBecomeARegularFile) {
    struct Case {
        const char *name;
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"null", "", 0x0D00},
        {"directory", dir_.Join("dir"), 0x0900},
        {"fifo (must not hang)", dir_.Join("fifo"), 0x0900},
        {"missing parent", dir_.Join("no/such/file"), 0x0900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);
        // A std::string cannot hold a null pointer, so an empty path in the table is turned into
        // one here.
        EXPECT_EQ(VLIBCFileTouch(c.path.empty() ? nullptr : c.path.c_str()), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

TEST_F(FileHelpersTest, IsRegularAndCheckDirByKindOfPath) {
    struct Case {
        const char *name;
        std::string path;
        int regular;
        int dir;
    };
    const Case cases[] = {
        {"regular file", dir_.Join("file"), 1, 0},
        {"directory", dir_.Join("dir"), 0, 1},
        {"link to file", dir_.Join("link_to_file"), 1, 0},
        {"link to directory", dir_.Join("link_to_dir"), 0, 1},
        {"dangling link", dir_.Join("dangling"), 0, 0},
        {"fifo", dir_.Join("fifo"), 0, 0},
        {"missing", dir_.Join("missing"), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileIsRegular(c.path.c_str()), c.regular);
        EXPECT_EQ(VLIBCFileCheckDir(c.path.c_str()), c.dir);
    }
    EXPECT_EQ(VLIBCFileIsRegular(nullptr), 0);
}

TEST_F(FileHelpersTest, CheckDirRefusesShortOrRelativePaths) {
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);  // "dir" exists relative to here
    // The relative directory really exists at this point, so a result of 0 has to come from the
    // form of the path and not from a failed lookup; the code 0x0D00 confirms it.
    for (const char *path : {static_cast<const char *>(nullptr), "", "/", "dir", "./dir"}) {
        SCOPED_TRACE(path ? path : "(null)");
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileCheckDir(path), 0);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    }
    // The working directory belongs to the whole process, so it is moved out of the scratch
    // directory before later tests run.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FileHelpersTest, TruncateEmptiesAFileAndCreatesNothing) {
    const std::string path = dir_.Join("file");
    VLIBCFileTruncate(path.c_str());
    EXPECT_EQ(ReadTextFile(path), "");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    const std::string missing = dir_.Join("missing");
    VLIBCFileTruncate(missing.c_str());
    EXPECT_NE(::access(missing.c_str(), F_OK), 0);
    VLIBCFileTruncate(nullptr);                    // nothing to do, no crash
    VLIBCFileTruncate(dir_.Join("fifo").c_str());  // must not hang
}

}  // namespace
