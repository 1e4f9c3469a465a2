#include "corelib/file_lock_resource.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

class ResourceLockTest : public ::testing::Test {
protected:
    void SetUp() override { VLIBCFileLockSetDirForTest(dir_.Join("lock").c_str()); }
    void TearDown() override { VLIBCFileLockSetDirForTest(nullptr); }

    // What Acquire(name, seconds) gives in a forked child, as another program would see it.
    static int AcquireInChild(const char *name, int seconds, int hold_ms = 0) {
        const pid_t pid = fork();
        if (pid == 0) {
            VLIBCFileLockResetInChild();
            vlibc::ResourceLock lock;
            const int code = lock.Acquire(name, seconds);
            if (code == 0 && hold_ms > 0) usleep(static_cast<useconds_t>(hold_ms) * 1000);
            _exit(code == 0 ? 0 : (code >> 8));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? (WEXITSTATUS(status) << 8) : -1;
    }

    vos_test::ScopedTempDir dir_;
};

TEST_F(ResourceLockTest, ExcludesOtherProcessesUntilTheLastHoldIsDropped) {
    std::optional<vlibc::ResourceLock> outer(std::in_place);
    ASSERT_EQ(outer->Acquire("lock_crontab", 0), 0);
    EXPECT_TRUE(vos_test::PathExists(dir_.Join("lock/lock_crontab")));
    {
        vlibc::ResourceLock inner;  // re-entrant: an operation calling another one
        ASSERT_EQ(inner.Acquire("lock_crontab", 0), 0);
        EXPECT_EQ(AcquireInChild("lock_crontab", 0), vlibc::kErrLockTimeout);
    }
    EXPECT_EQ(AcquireInChild("lock_crontab", 0), vlibc::kErrLockTimeout);
    EXPECT_EQ(AcquireInChild("lock_other", 0), 0);  // another resource is independent
    outer.reset();
    EXPECT_EQ(AcquireInChild("lock_crontab", 0), 0);
    // The lock file stays, so every process keeps locking the same inode.
    EXPECT_TRUE(vos_test::PathExists(dir_.Join("lock/lock_crontab")));
}

TEST_F(ResourceLockTest, WaitsForAnotherHolderWithinTheLimit) {
    // Handshake instead of polling: the holder says when it holds the lock and keeps it
    // until told to let go 300 ms later, so the parent's request is sure to meet a holder.
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        VLIBCFileLockResetInChild();
        vlibc::ResourceLock lock;
        if (lock.Acquire("lock_store", 5) != 0) _exit(1);
        char c = 'h';
        if (write(held[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        usleep(300 * 1000);
        _exit(0);
    }
    close(held[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    EXPECT_NE(AcquireInChild("lock_store", 0), 0);  // held elsewhere: no wait, refused
    ASSERT_EQ(write(go[1], &c, 1), 1);
    const auto start = Clock::now();
    vlibc::ResourceLock lock;
    EXPECT_EQ(lock.Acquire("lock_store", 5), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(held[0]);
    close(go[1]);
}

TEST_F(ResourceLockTest, RefusesNamesThatAreNotPlainFileNames) {
    for (const char *bad : {static_cast<const char *>(nullptr), "", "a/b", "..", "."}) {
        vlibc::ResourceLock lock;
        EXPECT_EQ(lock.Acquire(bad, 0), vlibc::kErrBadParam) << (bad ? bad : "(null)");
        EXPECT_FALSE(lock.held());
    }
    vlibc::ResourceLock lock;
    ASSERT_EQ(lock.Acquire("lock_a", 0), 0);
    EXPECT_EQ(lock.Acquire("lock_b", 0), vlibc::kErrBadParam);  // one hold per object
}

TEST_F(ResourceLockTest, ALockDirectoryThatCannotBeMadeIsReported) {
    ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("file"), "x"));
    VLIBCFileLockSetDirForTest(dir_.Join("file/lock").c_str());
    vlibc::ResourceLock lock;
    EXPECT_EQ(lock.Acquire("lock_crontab", 0), vlibc::kErrLockDir);
}

}  // namespace
