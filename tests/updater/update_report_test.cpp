#include "updater/update_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

class UpdateReportTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;
    std::string progress_ = dir_.Join("update.progress");
    std::string log_ = dir_.Join("vexaupdate.log");
    std::string message_ = dir_.Join("update.message");
};

TEST_F(UpdateReportTest, ProgressRecordIsCreatedWhenMissing) {
    WriteProgressIn(progress_.c_str(), 'P', 40);
    EXPECT_EQ(ReadTextFile(progress_), "P:40:      ");
}

TEST_F(UpdateReportTest, ShorterRecordOverwritesStartOfLongerOne) {
    // The last record of a failed run, then the first record of the next run.
    WriteProgressIn(progress_.c_str(), 'C', -26);
    ASSERT_EQ(ReadTextFile(progress_), "C:-26:      ");
    WriteProgressIn(progress_.c_str(), 'A', 0);
    // Six blanks of the new record plus the two bytes of the old one left behind.
    EXPECT_EQ(ReadTextFile(progress_), "A:0:        ");
}

TEST_F(UpdateReportTest, RecordFitsSixteenBytesForEveryValueUsed) {
    WriteProgressIn(progress_.c_str(), 'A', 100);
    EXPECT_EQ(ReadTextFile(progress_), "A:100:      ");
    WriteProgressIn(progress_.c_str(), 'P', -26);
    EXPECT_EQ(ReadTextFile(progress_), "P:-26:      ");
}

TEST_F(UpdateReportTest, LockedRecordIsSkippedAfterBoundedRetry) {
    ASSERT_TRUE(WriteTextFile(progress_, "R:0:      "));
    // flock() locks belong to the open file description, so a second open in this
    // process conflicts just like a reader in another process would.
    vlibc::UniqueFd reader(::open(progress_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(::flock(reader.get(), LOCK_EX), 0);

    EXPECT_EQ(WriteLockedText(progress_.c_str(), "A:0:      ", 0), -2);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteLockedText(progress_.c_str(), "A:0:      ", 1), -2);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_EQ(ReadTextFile(progress_), "R:0:      ");

    ASSERT_EQ(::flock(reader.get(), LOCK_UN), 0);
    EXPECT_EQ(WriteLockedText(progress_.c_str(), "A:0:      ", 1), 0);
    EXPECT_EQ(ReadTextFile(progress_), "A:0:      ");
}

TEST_F(UpdateReportTest, ProgressFileThatCannotBeCreatedGivesMinusOne) {
    EXPECT_EQ(WriteLockedText(dir_.Join("missing/dir/update.progress").c_str(), "A:0:", 1), -1);
}

TEST_F(UpdateReportTest, LogRotatesOnlyPastTenThousandBytes) {
    struct Case {
        size_t size;
        size_t after;
    };
    static const Case kCases[] = {{0, 0}, {9999, 9999}, {10000, 10000}, {10001, 0}, {50000, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(WriteTextFile(log_, std::string(c.size, 'x')));
        RotateUpdateLogIn(log_.c_str());
        struct stat st {};
        ASSERT_EQ(::stat(log_.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), c.after);
    }
}

TEST_F(UpdateReportTest, RotationLeavesMissingLogMissing) {
    RotateUpdateLogIn(log_.c_str());
    EXPECT_NE(::access(log_.c_str(), F_OK), 0);
}

TEST_F(UpdateReportTest, LogLinesAreTimestampedAndVerbatim) {
    AppendUpdateLogIn(log_.c_str(), "Start of the update...");
    AppendUpdateLogIn(log_.c_str(), "100% done %s %d");
    AppendUpdateLogIn(log_.c_str(), nullptr);  // does nothing
    const std::regex want(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tStart of the update\\.\\.\\.\n"
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\t100% done %s %d\n");
    const std::string got = ReadTextFile(log_);
    EXPECT_TRUE(std::regex_match(got, want)) << got;
}

TEST_F(UpdateReportTest, LongMessageIsLoggedWhole) {
    const std::string message(100000, 'm');
    AppendUpdateLogIn(log_.c_str(), message.c_str());
    const std::string got = ReadTextFile(log_);
    ASSERT_EQ(got.size(), 19 + 1 + message.size() + 1) << got.substr(0, 40);
    EXPECT_EQ(got.substr(19), "\t" + message + "\n");
}

// Only in builds without AddressSanitizer: its allocator reports a failed allocation as an
// error instead of returning null, so this fault cannot be staged there.
#ifndef __SANITIZE_ADDRESS__
// Bytes of address space the process uses now (first field of /proc/self/statm, in pages).
size_t AddressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A log line that cannot be allocated is not logged, and the caller goes on: a failure to
// log is never fatal. The child runs under an address-space limit that leaves no room for
// the line of a 64 MiB message; an allocation that throws would end it with an uncaught
// exception instead of the exit status 0 expected here.
TEST_F(UpdateReportTest, NoMemoryForTheLineLogsNothingAndGoesOn) {
    ASSERT_TRUE(WriteTextFile(log_, "before\n"));
    const std::string message(64u << 20, 'm');
    EXPECT_EXIT(
        {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = AddressSpaceBytes() + (16u << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            AppendUpdateLogIn(log_.c_str(), message.c_str());
            // The limit must really refuse a buffer of that size, or this proves nothing.
            void *probe = std::malloc(message.size() + 24);
            if (probe) ::_exit(4);
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadTextFile(log_), "before\n");
}
#endif  // __SANITIZE_ADDRESS__

TEST_F(UpdateReportTest, ErrorLogSetReportsItsFailures) {
    EXPECT_EQ(VLIBCErrorLogSet(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VLIBCErrorLogSet(log_.c_str(), nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VLIBCErrorLogSet(dir_.Join("no/such/dir/log").c_str(), "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrOpen);

    ASSERT_TRUE(WriteTextFile(log_, "kept\n"));
    EXPECT_EQ(VLIBCErrorLogSet(log_.c_str(), "added"), 0);
    EXPECT_EQ(ReadTextFile(log_), "kept\nadded\n");
}

TEST_F(UpdateReportTest, ExtraMessageIsQuotedAndKeepsOtherKeys) {
    ASSERT_TRUE(WriteTextFile(message_, "other=1\nextramsg=\"old\"\n"));
    SetUpdateExtraMessageIn(message_.c_str(), "Please upgrade to VOS 4.0 first.");
    EXPECT_EQ(ReadTextFile(message_), "other=1\nextramsg=\"Please upgrade to VOS 4.0 first.\"\n");

    SetUpdateExtraMessageIn(dir_.Join("fresh.message").c_str(), "Please upgrade to VOS 2.2 first.");
    EXPECT_EQ(ReadTextFile(dir_.Join("fresh.message")), "extramsg=\"Please upgrade to VOS 2.2 first.\"\n");
}

// The report files have fixed names in /tmp, where any user can plant a link: a record or
// message is never written through one, and the front end finds a file of its own there.
TEST_F(UpdateReportTest, ReportFilesAreNeverWrittenThroughALink) {
    const std::string victim = dir_.Join("shadow");
    ASSERT_TRUE(WriteTextFile(victim, "root:hash:19000::::::\n", 0600));
    ASSERT_EQ(::symlink(victim.c_str(), progress_.c_str()), 0);
    WriteProgressIn(progress_.c_str(), 'A', 0);
    EXPECT_EQ(ReadTextFile(victim), "root:hash:19000::::::\n");
    struct stat st;
    ASSERT_EQ(::lstat(progress_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadTextFile(progress_), "A:0:      ");

    // A link to nothing would have the record create its target.
    const std::string absent = dir_.Join("created_through_link");
    ASSERT_EQ(::unlink(progress_.c_str()), 0);
    ASSERT_EQ(::symlink(absent.c_str(), progress_.c_str()), 0);
    WriteProgressIn(progress_.c_str(), 'P', 10);
    EXPECT_NE(::access(absent.c_str(), F_OK), 0);
    EXPECT_EQ(ReadTextFile(progress_), "P:10:      ");

    ASSERT_EQ(::symlink(victim.c_str(), message_.c_str()), 0);
    SetUpdateExtraMessageIn(message_.c_str(), "Please upgrade to VOS 4.0 first.");
    EXPECT_EQ(ReadTextFile(victim), "root:hash:19000::::::\n");
    ASSERT_EQ(::lstat(message_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadTextFile(message_), "extramsg=\"Please upgrade to VOS 4.0 first.\"\n");
}

// Whatever else is planted at a report file's name (a FIFO nobody reads, one whose buffer
// another process has filled and holds open, a socket) is replaced by a regular file that
// holds the record or message: writing to the planted thing or opening it for reading would
// wait for ever. Each write runs in a child with an alarm, so that a hang fails the case
// instead of the suite.
TEST_F(UpdateReportTest, ReportFilesReplaceWhatIsNotARegularFile) {
    enum class Planted { kFifo, kFullHeldFifo, kSocket };
    struct Case {
        const char *name;
        Planted planted;
        bool message;  // the status message file, else the progress file
    };
    const Case cases[] = {
        {"fifo at progress", Planted::kFifo, false},
        {"held full fifo at progress", Planted::kFullHeldFifo, false},
        {"socket at progress", Planted::kSocket, false},
        {"fifo at message", Planted::kFifo, true},
        {"held full fifo at message", Planted::kFullHeldFifo, true},
        {"socket at message", Planted::kSocket, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.message ? message_ : progress_;
        vlibc::UniqueFd held;
        switch (c.planted) {
            case Planted::kFifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
                break;
            case Planted::kFullHeldFifo: {
                ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
                held.reset(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
                ASSERT_TRUE(held);
                const std::string chunk(4096, 'x');
                while (::write(held.get(), chunk.data(), chunk.size()) > 0) {
                }
                break;
            }
            case Planted::kSocket: {
                held.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                ASSERT_TRUE(held);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof addr.sun_path);
                std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
                ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
                break;
            }
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);  // a guard against a hang, not a measurement
            if (c.message)
                SetUpdateExtraMessageIn(path.c_str(), "Please upgrade to VOS 4.0 first.");
            else
                WriteProgressIn(path.c_str(), 'A', 0);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the write did not return (status " << status << ")";
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "mode " << std::oct << st.st_mode;
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadTextFile(path),
                      c.message ? "extramsg=\"Please upgrade to VOS 4.0 first.\"\n" : "A:0:      ");
        }
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// A folder at the name is not taken away: the record is skipped, the folder stays.
TEST_F(UpdateReportTest, FolderAtTheProgressFileIsLeftAndTheRecordSkipped) {
    ASSERT_EQ(::mkdir(progress_.c_str(), 0755), 0);
    EXPECT_EQ(WriteLockedText(progress_.c_str(), "A:0:      ", 1), -1);
    struct stat st;
    ASSERT_EQ(::lstat(progress_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(UpdateResultMessageKey, EveryCodeHasItsKey) {
    // Listed by key, as the front end's vocabulary is organised.
    struct Group {
        const char *key;
        std::vector<int> codes;
    };
    static const Group kGroups[] = {
        {"upgrade_success", {0}},
        {"error_dirop", {1, 2, 3}},
        {"error_bootmediaop", {4, 5, 18, 19}},
        {"error_read_ver", {6}},
        {"error_read_patch_ver", {7}},
        {"error_read_mod", {8}},
        {"error_read_patch_mod", {9}},
        {"error_version", {10}},
        {"error_model", {11}},
        {"error_company", {12}},
        {"error_patch", {13, 26, 33}},
        {"error_bkp_bootmedia", {15}},
        {"error_bootmedia_space", {16}},
        {"error_memory", {23}},
        {"error_reboot", {24}},
        {"error_ha_remote", {25}},
        {"error_mkfs", {32, 34, 35}},
        {"error_apply_lock", {41}},
        {"error_download", {46}},
        {"error_upgrade_local_volume_abnormal", {48}},
        {"error_ha_is_not_healthy", {49}},
        {"error_update_unknown",
         {14, 17, 20, 21, 22, 27, 28, 29, 30, 31, 36, 37, 38, 39, 40, 42, 43, 44, 45, 47, 50}},
    };
    std::vector<bool> seen(kResultCount, false);
    for (const Group &g : kGroups) {
        for (int code : g.codes) {
            SCOPED_TRACE(code);
            ASSERT_NE(UpdateResultMessageKey(code), nullptr);
            EXPECT_STREQ(UpdateResultMessageKey(code), g.key);
            seen[static_cast<size_t>(code)] = true;
        }
    }
    for (int code = 0; code < kResultCount; ++code) EXPECT_TRUE(seen[static_cast<size_t>(code)]) << code;
    EXPECT_EQ(UpdateResultMessageKey(-1), nullptr);
    EXPECT_EQ(UpdateResultMessageKey(51), nullptr);
}

}  // namespace
