#include "corelib/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "tests/support/file_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TableRow {
    unsigned bit;
    const char *file;
};

// The lock table as other programs of the appliance know it: the bit and the file name.
constexpr TableRow kTable[] = {
    {0x800, "lock_vexainfo"},
    {0x10, "lock_pw"},
    {0x20, "lock_gr"},
    {0x80, "lock_rc"},
    {0x100, "lock_host"},
    {0x40, "lock_smb"},
    {0x200, "lock_exports"},
    {0x400, "lock_nw"},
    {0x1000, "lock_apple"},
    {0x2000, "lock_snmp"},
    {0x4000, "lock_win"},
    {0x8000, "lock_tapebkp"},
    {0x10000, "lock_connect"},
    {0x20000, "lock_usbidmap"},
    {0x40000, "lock_duseruid"},
    {0x80000, "lock_dusergid"},
    {0x100000, "lock_fstab"},
    {0x200000, "lock_hotswap"},
    {0x400000, "lock_space"},
    {0x800000, "lock_ttys1"},
    {0x1000000, "lock_srvmgr"},
    {0x2000000, "lock_vexamount"},
    {0x4000000, "lock_lunbkptask"},
    {0x8000000, "lock_lunbkp_env"},
    {0x10000000, "lock_pkg"},
    {0x20000000, "lock_ftp_currlog"},
    {0x40000000, "lock_sshd_refernce"},
    {0x80000000, "lock_sftp_currlog"},
};

constexpr unsigned kAllLocks = 0xFFFFFFF0;

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        lock_dir_ = dir_.Join("lock");
        VLIBCFileLockSetDirForTest(lock_dir_.c_str());
    }
    void TearDown() override {
        // Drop every hold the test left, however deep.
        for (int i = 0; i < 8; ++i) (void)VLIBCFileUnlock(kAllLocks);
        VLIBCFileLockSetDirForTest(nullptr);
    }

    std::string LockFile(const char *name) const { return lock_dir_ + "/" + name; }

    // What another process sees: a separate open of the lock file (flock locks belong to
    // the open file description, so this conflicts even inside the test process).
    bool OtherCanLock(const char *name, int op) const {
        vlibc::UniqueFd fd(::open(LockFile(name).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return false;
        return ::flock(fd.get(), op | LOCK_NB) == 0;
    }

    vos_test::ScopedTempDir dir_;
    std::string lock_dir_;
};

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

TEST_F(FileLockTest, FirstRequestCreatesDirectory0755AndAllLockFiles) {
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(lock_dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const TableRow &row : kTable) {
        SCOPED_TRACE(row.file);
        ASSERT_EQ(::stat(LockFile(row.file).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
    }
}

TEST_F(FileLockTest, EachBitLocksItsOwnFile) {
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);  // creates the files
    ASSERT_EQ(VLIBCFileUnlock(0x800), 0);
    for (const TableRow &row : kTable) {
        SCOPED_TRACE(row.file);
        ASSERT_EQ(VLIBCFileLock(row.bit | kFileLockExclusive, 0), 0);
        EXPECT_FALSE(OtherCanLock(row.file, LOCK_SH));
        // No other file of the table is touched by this bit.
        for (const TableRow &other : kTable) {
            if (other.bit != row.bit) {
                EXPECT_TRUE(OtherCanLock(other.file, LOCK_EX)) << other.file;
            }
        }
        ASSERT_EQ(VLIBCFileUnlock(row.bit), 0);
        EXPECT_TRUE(OtherCanLock(row.file, LOCK_EX));
    }
}

TEST_F(FileLockTest, SharedRequestsCoexistExclusiveDoesNot) {
    ASSERT_EQ(VLIBCFileLock(0x15, 0), 0);
    EXPECT_TRUE(OtherCanLock("lock_pw", LOCK_SH));
    EXPECT_FALSE(OtherCanLock("lock_pw", LOCK_EX));
}

TEST_F(FileLockTest, HeldByAnotherOpenZeroSecondsFailsAtOnce) {
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);
    ASSERT_EQ(VLIBCFileUnlock(0x800), 0);
    vlibc::UniqueFd other(::open(LockFile("lock_vexainfo").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    VLIBCErrSetCode(0);
    const auto t0 = Clock::now();
    EXPECT_EQ(VLIBCFileLock(0x806, 0), -1);
    EXPECT_LT(SecondsSince(t0), 0.045);  // one attempt: a second one would come 50 ms later
    EXPECT_EQ(VLIBCErrGet(), 0x0400);
}

// Another process holds the settings lock; it lets go after about 300 ms.
TEST_F(FileLockTest, OtherProcessReleasingWithinTheWaitLetsTheRequestSucceed) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int ok = VLIBCFileLock(0x806, 0);
        const char c = ok == 0 ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        ::usleep(300 * 1000);
        ::_exit(VLIBCFileUnlock(0x800) == 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(vlibc::ReadRetry(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');

    EXPECT_EQ(VLIBCFileLock(0x806, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0400);
    const auto t0 = Clock::now();
    EXPECT_EQ(VLIBCFileLock(0x806, 1), 0);
    const double waited = SecondsSince(t0);
    EXPECT_GT(waited, 0.1);
    EXPECT_LT(waited, 1.0);
    EXPECT_FALSE(OtherCanLock("lock_vexainfo", LOCK_SH));

    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FileLockTest, WaitEndsAfterTheGivenSeconds) {
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);
    ASSERT_EQ(VLIBCFileUnlock(0x800), 0);
    vlibc::UniqueFd other(::open(LockFile("lock_smb").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(VLIBCFileLock(0x46, 1), -1);
    const double waited = SecondsSince(t0);
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 1.6);
    EXPECT_EQ(VLIBCErrGet(), 0x0400);
}

TEST_F(FileLockTest, SameLockTwiceIsReleasedOnlyBySecondUnlock) {
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_FALSE(OtherCanLock("lock_vexainfo", LOCK_SH));
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherCanLock("lock_vexainfo", LOCK_EX));
    // Unlocking what is not held is harmless.
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
}

TEST_F(FileLockTest, HeldExclusiveSatisfiesSharedRequest) {
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_FALSE(OtherCanLock("lock_vexainfo", LOCK_SH));  // still exclusive, one hold left
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherCanLock("lock_vexainfo", LOCK_EX));
}

TEST_F(FileLockTest, SharedThenExclusiveFailsAtOnceAndSharedHoldRemains) {
    ASSERT_EQ(VLIBCFileLock(0x805, 0), 0);
    VLIBCErrSetCode(0);
    const auto t0 = Clock::now();
    EXPECT_EQ(VLIBCFileLock(0x806, 5), -1);
    EXPECT_LT(SecondsSince(t0), 0.5);  // at once, not after 5 seconds
    EXPECT_EQ(VLIBCErrGet(), 0x0400);
    // Still held shared: others may share but not take it.
    EXPECT_TRUE(OtherCanLock("lock_vexainfo", LOCK_SH));
    EXPECT_FALSE(OtherCanLock("lock_vexainfo", LOCK_EX));
    // The refused request left no extra hold: one unlock releases it.
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherCanLock("lock_vexainfo", LOCK_EX));
}

TEST_F(FileLockTest, FailedRequestLeavesNoneOfItsLocksHeld) {
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);  // one hold of the settings lock
    vlibc::UniqueFd other(::open(LockFile("lock_smb").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

    // vexainfo (held), pw (free), smb (taken elsewhere): smb comes after pw in table order.
    EXPECT_EQ(VLIBCFileLock(0x800 | 0x10 | 0x40 | kFileLockExclusive, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0400);
    EXPECT_TRUE(OtherCanLock("lock_pw", LOCK_EX));
    // The settings lock keeps exactly its one earlier hold.
    EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherCanLock("lock_vexainfo", LOCK_EX));
}

TEST_F(FileLockTest, SeveralLocksInOneRequestAreTakenAndReleasedTogether) {
    ASSERT_EQ(VLIBCFileLock(0x800 | 0x40 | 0x10 | kFileLockExclusive, 0), 0);
    for (const char *name : {"lock_vexainfo", "lock_smb", "lock_pw"})
        EXPECT_FALSE(OtherCanLock(name, LOCK_SH)) << name;
    EXPECT_EQ(VLIBCFileUnlock(0x850), 0);
    for (const char *name : {"lock_vexainfo", "lock_smb", "lock_pw"})
        EXPECT_TRUE(OtherCanLock(name, LOCK_EX)) << name;
}

TEST_F(FileLockTest, LockDirectoryThatIsAFileFailsWith0C00) {
    ASSERT_TRUE(vos_test::WriteTextFile(lock_dir_, "not a directory"));
    EXPECT_EQ(VLIBCFileLock(0x806, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0C00);
}

TEST_F(FileLockTest, LockFileThatIsADirectoryFailsWith0900) {
    ASSERT_EQ(::mkdir(lock_dir_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(LockFile("lock_pkg").c_str(), 0755), 0);
    EXPECT_EQ(VLIBCFileLock(0x806, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
}

TEST_F(FileLockTest, ExistingLockFilesAreNotEmptiedOrReplaced) {
    ASSERT_EQ(::mkdir(lock_dir_.c_str(), 0700), 0);
    ASSERT_TRUE(vos_test::WriteTextFile(LockFile("lock_vexainfo"), "keep"));
    struct stat before;
    ASSERT_EQ(::stat(LockFile("lock_vexainfo").c_str(), &before), 0);
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);
    struct stat after;
    ASSERT_EQ(::stat(LockFile("lock_vexainfo").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(vos_test::ReadTextFile(LockFile("lock_vexainfo")), "keep");
    // An existing directory keeps its mode.
    struct stat dir;
    ASSERT_EQ(::stat(lock_dir_.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
}

// What another process puts at the lock directory's name between the check and the mkdir:
// on their first call the mkdir stand-ins below make it first, then call mkdir(2), which
// so loses the race.
std::string g_other_target;  // where the planted link points
int g_mkdir_calls = 0;
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
int MkdirNothingAppears(const char *path, mode_t mode) {
    ++g_mkdir_calls;
    return ::mkdir(path, mode);
}
int MkdirAfterOtherMadeDirectory(const char *path, mode_t mode) {
    if (g_mkdir_calls++ == 0 && ::mkdir(path, 0700) != 0) return -1;  // not opened up yet
    return ::mkdir(path, mode);
}
int MkdirAfterOtherPlantedLink(const char *path, mode_t mode) {
    if (g_mkdir_calls++ == 0 && ::symlink(g_other_target.c_str(), WithoutSlash(path).c_str()) != 0) return -1;
    return ::mkdir(path, mode);
}
int MkdirAfterOtherMadeFile(const char *path, mode_t mode) {
    if (g_mkdir_calls++ == 0 && !vos_test::WriteTextFile(WithoutSlash(path), "x")) return -1;
    return ::mkdir(path, mode);
}

// The loser of a mkdir race takes the directory the winner made (without changing its
// mode: the winner opens it up itself), replaces a link planted meanwhile, and still
// refuses anything else at the name.
TEST_F(FileLockTest, LockDirMadeBetweenTheCheckAndTheMkdir) {
    struct Case {
        const char *name;
        vlibc::MakeDir make_dir;
        bool want;
        mode_t want_mode;  // of the directory afterwards; 0: no directory
        int want_calls;    // of mkdir
    };
    const Case kCases[] = {
        {"nothing appears", MkdirNothingAppears, true, 0755, 1},
        {"another process made the directory", MkdirAfterOtherMadeDirectory, true, 0700, 1},
        {"a link was planted", MkdirAfterOtherPlantedLink, true, 0755, 2},
        {"a file was put there", MkdirAfterOtherMadeFile, false, 0, 2},
    };
    int round = 0;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string lock_dir = dir_.Join("race" + std::to_string(round));
        g_other_target = dir_.Join("elsewhere" + std::to_string(round));
        ++round;
        ASSERT_EQ(::mkdir(g_other_target.c_str(), 0755), 0);
        VLIBCFileLockSetDirForTest(lock_dir.c_str());
        g_mkdir_calls = 0;
        EXPECT_EQ(vlibc::EnsureLockDirWith(c.make_dir), c.want);
        EXPECT_EQ(g_mkdir_calls, c.want_calls);
        struct stat st;
        ASSERT_EQ(::lstat(lock_dir.c_str(), &st), 0);
        if (c.want_mode != 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, c.want_mode);
        } else {
            EXPECT_FALSE(S_ISDIR(st.st_mode));
        }
        if (c.want) {
            EXPECT_EQ(VLIBCFileLock(0x806, 0), 0);
            EXPECT_EQ(VLIBCFileUnlock(0x800), 0);
        }
        // Nothing was made where a planted link pointed.
        EXPECT_TRUE(vos_test::DirHoldsExactly(g_other_target, {}));
    }
    VLIBCFileLockSetDirForTest(lock_dir_.c_str());
}

// Processes that find the lock directory missing at the same moment all get it: the
// losers of the mkdir race take the winner's directory instead of failing.
TEST_F(FileLockTest, ProcessesMakingTheLockDirAtOnceAllSucceed) {
    constexpr int kRounds = 40;
    constexpr int kProcesses = 8;
    int failed_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
        VLIBCFileLockSetDirForTest(dir_.Join("fresh" + std::to_string(round)).c_str());
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(gate[1]);
                char c;
                (void)::read(gate[0], &c, 1);  // end of file: all start together
                ::_exit(vlibc::EnsureLockDir() ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // opens the gate
        int failed = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(vlibc::WaitPidRetry(child, &status, 0), child);
            failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        failed_rounds += failed > 0;
    }
    VLIBCFileLockSetDirForTest(lock_dir_.c_str());
    EXPECT_EQ(failed_rounds, 0) << "of " << kRounds << " rounds of " << kProcesses << " processes";
}

// A forked child that resets the table holds nothing (it must take the lock like any
// other process) and does not release the parent's lock by doing so.
TEST_F(FileLockTest, ChildResetDropsHoldsWithoutReleasingParentsLock) {
    ASSERT_EQ(VLIBCFileLock(0x806, 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VLIBCFileLockResetInChild();
        const int r = VLIBCFileLock(0x806, 0);  // must conflict with the parent's lock
        (void)VLIBCFileUnlock(0x800);
        ::_exit(r == -1 && VLIBCErrGet() == 0x0400 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(vlibc::WaitPidRetry(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(OtherCanLock("lock_vexainfo", LOCK_SH));
}

}  // namespace
