// Boot partition access: VEXABootUnlock and VEXABootLock inside a virtual appliance with
// real loop-backed boot and factory partitions.
//
// Each case runs the calls in a child forked into the appliance and writes down, after each
// call, what the rest of the system sees: the result, what the module wrote to the kernel's
// install flag, the semaphore's value (semctl GETVAL in the appliance's IPC namespace) and
// whether /tmp/bootmnt is mounted. The install flag is made a FIFO that the child holds
// open for reading, so every byte written to it stays readable in order: "1" raises the
// kernel's install count, "0" lowers it. Failures are brought about with a seccomp filter
// that makes chosen system calls fail in that child, or by the appliance's own state.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "corelib/fd.h"
#include "tests/support/updater_appliance.h"
#include "updater/boot_lock.h"

namespace {

using namespace updater_e2e;

constexpr key_t kSemKey = 0x72669799;
constexpr const char *kFlag = "/proc/sys/kernel/vexa_install_flag";

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// The semaphore's value, or -1 when the set does not exist. The id is learned once, so
// that the value can still be read while semget is made to fail.
int SemValue(int *id) {
    if (*id < 0) *id = ::semget(kSemKey, 1, 0);
    return *id < 0 ? -1 : ::semctl(*id, 0, GETVAL);
}

// Makes a set with `value` as another process would have left it.
bool MakeSemaphore(int value) {
    const int id = ::semget(kSemKey, 1, IPC_CREAT | 0666);
    if (id < 0) return false;
    SemArg arg;
    arg.val = value;
    return ::semctl(id, 0, SETVAL, arg) == 0;
}

bool BootMounted() {
    std::ifstream in("/proc/self/mounts");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(" /tmp/bootmnt ") != std::string::npos;
}

// Makes each listed system call fail with its error number for the rest of this process.
bool FailSyscalls(const std::vector<std::pair<int, int>> &calls) {
    std::vector<sock_filter> f{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    for (const auto &[nr, err] : calls) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog prog{static_cast<unsigned short>(f.size()), f.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The install flag during one case.
enum class Flag {
    kCounted,     // a FIFO: every byte written to it is read back, in order
    kMissing,     // the file does not exist
    kUnwritable,  // a regular file holding "0" whose writes fail (file size limit 0)
};

class FlagProbe {
public:
    bool Set(Flag kind) {
        kind_ = kind;
        (void)::unlink(kFlag);  // absent when the case starts from scratch
        if (kind == Flag::kMissing) return true;
        if (kind == Flag::kUnwritable) {
            vlibc::UniqueFd fd(::open(kFlag, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            return fd && vlibc::WriteAll(fd.get(), "0", 1) == 0;
        }
        if (::mkfifo(kFlag, 0644) != 0) return false;
        reader_.reset(::open(kFlag, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        return static_cast<bool>(reader_);
    }
    // What was written since the last look ("1", "0", "10", ""); "missing"; or for the
    // unwritable file its content.
    std::string Look() {
        if (kind_ == Flag::kMissing) return ::access(kFlag, F_OK) == 0 ? "present" : "missing";
        std::string out;
        char buf[64];
        if (kind_ == Flag::kUnwritable) {
            vlibc::UniqueFd fd(::open(kFlag, O_RDONLY | O_CLOEXEC));
            ssize_t n;
            while (fd && (n = vlibc::ReadRetry(fd.get(), buf, sizeof buf)) > 0)
                out.append(buf, static_cast<size_t>(n));
            return "file " + out;
        }
        ssize_t n;
        while ((n = vlibc::ReadRetry(reader_.get(), buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return "'" + out + "'";
    }

private:
    Flag kind_ = Flag::kCounted;
    vlibc::UniqueFd reader_;
};

struct Case {
    const char *name;
    int presetSem;  // value of a set made beforehand by another process; -1: no set yet
    Flag flag;
    std::vector<std::pair<int, int>> failing;  // system calls that fail in the case's process
    bool premounted;                           // the partition is already at /tmp/bootmnt
    const char *device;                        // nullptr: the default
    bool lockTwice;                            // a second lock after the first
    const char *trail;
    std::vector<std::string> logged;     // messages (regular expressions) that must be there
    std::vector<std::string> notLogged;  // and that must not
};

// The case's calls in a child inside the appliance; the trail on standard output.
int RunCase(const Case &c) {
    int id = -1;
    FlagProbe flag;
    if (!flag.Set(c.flag)) return 20;
    if (c.premounted && ::mkdir("/tmp/bootmnt", 0777) != 0 && errno != EEXIST) return 21;
    if (c.premounted && ::mount(boot_lock::kDefaultDevice, "/tmp/bootmnt", "ext2", MS_SILENT, nullptr) != 0)
        return 21;
    (void)SemValue(&id);
    rlimit unlimited{};
    if (c.flag == Flag::kUnwritable) {
        // Only the soft limit, so that it can be raised again before the trail is written.
        if (::getrlimit(RLIMIT_FSIZE, &unlimited) != 0) return 22;
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, unlimited.rlim_max};
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return 23;
    }
    if (!c.failing.empty() && !FailSyscalls(c.failing)) return 24;

    std::string trail;
    auto note = [&](const char *call, int rc) {
        if (!trail.empty()) trail += "; ";
        trail += std::string(call) + " " + std::to_string(rc) + ", flag " + flag.Look() + ", sem " +
                 std::to_string(SemValue(&id)) + (BootMounted() ? ", mounted" : ", not mounted");
    };
    note("unlock", VEXABootUnlock(c.device));
    note("lock", VEXABootLock(c.device));
    if (c.lockTwice) note("lock", VEXABootLock(c.device));
    if (c.flag == Flag::kUnwritable && ::setrlimit(RLIMIT_FSIZE, &unlimited) != 0) return 25;
    std::printf("%s", trail.c_str());
    return 0;
}

class BootLock : public UpdaterApplianceTest {
protected:
    void StartBare() { ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), std::nullopt)); }

    // The semaphore's value as a new process of the appliance sees it: after the process
    // that used it has ended and the kernel has applied its undo records.
    std::string SemValueNow() {
        const appliance::RunResult r = app_->RunFunction([] {
            int id = -1;
            std::printf("%d", SemValue(&id));
            return 0;
        });
        return r.ok() ? r.out : r.Describe();
    }
};

const std::string kOpenFlag = R"(boot_(un)?lock\(\d+\): failed to open /proc/sys/kernel/vexa_install_flag)";

// Every pair leaves the semaphore at 1 and the install count where it was, whatever failed.
TEST_F(BootLock, UnlockAndLockStayBalancedOnEveryPath) {
    const Case cases[] = {
        {"first use: the set is made with 1, taken and given back",
         -1,
         Flag::kCounted,
         {},
         false,
         nullptr,
         false,
         "unlock 0, flag '1', sem 0, mounted; lock 0, flag '0', sem 1, not mounted",
         {},
         {"Wait fail", "Signal fail", kOpenFlag}},
        {"a set another process left is used as it is, not reset",
         2,
         Flag::kCounted,
         {},
         false,
         nullptr,
         false,
         "unlock 0, flag '1', sem 1, mounted; lock 0, flag '0', sem 2, not mounted",
         {},
         {"Wait fail"}},
        {"the set cannot be had: mounted all the same; nothing raised, nothing lowered",
         1,
         Flag::kCounted,
         {{SYS_semget, ENOSPC}},
         false,
         nullptr,
         false,
         "unlock 0, flag '', sem 1, mounted; lock 0, flag '', sem 1, not mounted",
         {"VEXABootSemGet fail", "Wait fail"},
         {"Signal fail"}},
        {"the wait fails: mounted all the same; nothing raised, nothing lowered",
         1,
         Flag::kCounted,
         {{SYS_semop, EIDRM}, {SYS_semtimedop, EIDRM}},
         false,
         nullptr,
         false,
         "unlock 0, flag '', sem 1, mounted; lock 0, flag '', sem 1, not mounted",
         {R"(semop fail semid \d+ errno 43)", "Wait fail"},
         {"Signal fail"}},
        {"no install flag: the semaphore is held while mounted and given back once",
         1,
         Flag::kMissing,
         {},
         false,
         nullptr,
         false,
         "unlock 0, flag missing, sem 0, mounted; lock 0, flag missing, sem 1, not mounted",
         {R"(boot_unlock\(\d+\): failed to open /proc/sys/kernel/vexa_install_flag)"},
         {R"(boot_lock\(\d+\): .*)", "Signal fail"}},
        {"the install flag takes no write: held while mounted, given back once, no lowering",
         1,
         Flag::kUnwritable,
         {},
         false,
         nullptr,
         false,
         "unlock 0, flag file 0, sem 0, mounted; lock 0, flag file 0, sem 1, not mounted",
         {R"(boot_unlock\(\d+\): failed to inc refcnt on /proc/sys/kernel/vexa_install_flag)"},
         {R"(boot_lock\(\d+\): .*)"}},
        {"the mount point cannot be made: unlock fails having given everything back",
         1,
         Flag::kCounted,
         {{SYS_mkdir, EACCES}, {SYS_mkdirat, EACCES}},
         false,
         nullptr,
         true,
         "unlock -1, flag '10', sem 1, not mounted; lock 0, flag '', sem 1, not mounted; "
         "lock 0, flag '', sem 1, not mounted",
         {R"(boot_unlock\(\d+\): failed to mkdir\.)"},
         {"Signal fail"}},
        {"no file system mounts: unlock fails having given everything back",
         1,
         Flag::kCounted,
         {},
         false,
         "/dev/vexaboot9",
         true,
         "unlock -1, flag '10', sem 1, not mounted; lock 0, flag '', sem 1, not mounted; "
         "lock 0, flag '', sem 1, not mounted",
         {R"(boot_unlock\(\d+\): failed to mount boot device /dev/vexaboot9 /tmp/bootmnt \(errno:19\))"},
         {}},
        {"already mounted there: busy, no mount message, everything given back",
         1,
         Flag::kCounted,
         {},
         true,
         nullptr,
         false,
         "unlock -1, flag '10', sem 1, mounted; lock 0, flag '', sem 1, not mounted",
         {},
         {R"(.*failed to mount boot device.*)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBare());
        if (c.presetSem >= 0) {
            const int value = c.presetSem;
            ASSERT_TRUE(app_->RunFunction([value] { return MakeSemaphore(value) ? 0 : 1; }).ok());
        }
        const appliance::RunResult r = app_->RunFunction([&c] { return RunCase(c); });
        ASSERT_TRUE(r.ok()) << r.Describe();
        app_->PumpCaptures(50);
        EXPECT_EQ(r.out, c.trail);
        // The process has ended: whatever it took with an undo record has been undone, and
        // what it gave back balanced it.
        EXPECT_EQ(SemValueNow(), c.presetSem > 1 ? std::to_string(c.presetSem) : "1");
        for (const std::string &m : c.logged) EXPECT_TRUE(MessageMatching(m)) << m;
        for (const std::string &m : c.notLogged) EXPECT_FALSE(MessageMatching(m)) << m;
        app_.reset();
    }
}

// Unlock without a device mounts the boot partition; with /dev/vexaboot1, the factory
// partition. Each shows its own files at /tmp/bootmnt until the lock.
TEST_F(BootLock, UnlockMountsTheNamedPartitionAtTheBootMountPoint) {
    ASSERT_NO_FATAL_FAILURE(StartBare());
    const appliance::RunResult r = app_->RunFunction([] {
        std::string out;
        auto look = [&out](const char *step) {
            std::ifstream mounts("/proc/self/mounts");
            std::string line, where = "none";
            while (std::getline(mounts, line))
                if (line.find(" /tmp/bootmnt ") != std::string::npos)
                    where = line.substr(0, line.find(" rw"));
            out += std::string(step) + ": " + where +
                   (::access("/tmp/bootmnt/zImage", F_OK) == 0 ? " zImage" : "") +
                   (::access("/tmp/bootmnt/startup.nsh", F_OK) == 0 ? " startup.nsh" : "") + "\n";
        };
        if (VEXABootUnlock() != 0) return 1;
        look("boot");
        (void)VEXABootLock();
        look("locked");
        if (VEXABootUnlock("/dev/vexaboot1") != 0) return 2;
        look("factory");
        (void)VEXABootLock("/dev/vexaboot1");
        look("locked");
        std::printf("%s", out.c_str());
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out,
              "boot: /dev/vexaboot2 /tmp/bootmnt ext2 zImage\n"
              "locked: none\n"
              "factory: /dev/vexaboot1 /tmp/bootmnt ext2 startup.nsh\n"
              "locked: none\n");
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// A second process that wants the partition waits in its unlock while the first holds it,
// and goes on (and mounts) once the first has locked.
TEST_F(BootLock, SecondProcessWaitsUntilTheFirstLocks) {
    ASSERT_NO_FATAL_FAILURE(StartBare());
    const appliance::RunResult r = app_->RunFunction([] {
        std::string out;
        if (VEXABootUnlock() != 0) return 1;
        out += "first unlocked\n";
        const pid_t second = ::fork();
        if (second < 0) return 2;
        if (second == 0) {
            const int rc = VEXABootUnlock();
            const bool mounted = BootMounted();
            (void)VEXABootLock();
            ::_exit(rc == 0 && mounted ? 0 : 1);
        }
        int id = -1;
        (void)SemValue(&id);
        // The second is blocked in the semaphore's wait: the kernel counts it as waiting.
        int waiting = 0;
        for (int i = 0; i < 500 && waiting == 0; ++i) {
            waiting = ::semctl(id, 0, GETNCNT);
            if (waiting == 0) vlibc::SleepNsRetry(10 * 1000 * 1000);
        }
        vlibc::SleepNsRetry(200 * 1000 * 1000);  // and stays there
        int status = 0;
        out += "second waiting " + std::to_string(::semctl(id, 0, GETNCNT)) + ", ended " +
               std::to_string(vlibc::WaitPidRetry(second, &status, WNOHANG)) + "\n";
        (void)VEXABootLock();
        out += "first locked\n";
        if (vlibc::WaitPidRetry(second, &status, 0) != second) return 3;
        out += std::string("second ") +
               (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "unlocked, mounted and locked" : "failed") +
               "\nsem " + std::to_string(SemValue(&id)) + "\n";
        std::printf("%s", out.c_str());
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out,
              "first unlocked\n"
              "second waiting 1, ended 0\n"
              "first locked\n"
              "second unlocked, mounted and locked\n"
              "sem 1\n");
}

// A boot partition left mounted by a holder that ended (killed between unlock and lock) is
// taken away before the next unlock, which then mounts it; one mounted by a holder that is
// still running is not (the release waits for the semaphore until that holder locks), and
// neither is anything else mounted at /tmp/bootmnt.
TEST_F(BootLock, LeftMountIsReleasedOnlyWhenItsHolderHasEnded) {
    ASSERT_NO_FATAL_FAILURE(StartBare());
    const appliance::RunResult r = app_->RunFunction([] {
        std::string out;
        int id = -1;
        auto look = [&](const char *step, int rc) {
            out += std::string(step) + " " + std::to_string(rc) +
                   (BootMounted() ? ", mounted" : ", not mounted") + ", sem " +
                   std::to_string(SemValue(&id)) + "\n";
        };
        look("nothing there", VEXABootLeftMountRelease());

        // A holder killed while the partition is unlocked: the kernel gives its semaphore
        // back, the mount stays, and an unlock on its own fails on it.
        pid_t holder = ::fork();
        if (holder < 0) return 1;
        if (holder == 0) {
            if (VEXABootUnlock() != 0) ::_exit(1);
            ::raise(SIGKILL);
        }
        int status = 0;
        if (vlibc::WaitPidRetry(holder, &status, 0) != holder) return 2;
        look("holder killed: unlock", VEXABootUnlock());
        look("release", VEXABootLeftMountRelease());
        look("unlock", VEXABootUnlock());
        look("lock", VEXABootLock());

        // A holder still at work: the release waits for it and leaves its mount alone.
        int ready[2];
        if (::pipe(ready) != 0) return 3;
        holder = ::fork();
        if (holder < 0) return 4;
        if (holder == 0) {
            if (VEXABootUnlock() != 0) ::_exit(1);
            (void)!::write(ready[1], "u", 1);
            vlibc::SleepNsRetry(300 * 1000 * 1000);
            const bool still = BootMounted();
            (void)VEXABootLock();
            ::_exit(still ? 0 : 2);
        }
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1) return 5;
        look("holder at work: release", VEXABootLeftMountRelease());
        if (vlibc::WaitPidRetry(holder, &status, 0) != holder) return 6;
        out +=
            std::string("holder ") +
            (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "kept its mount to the end" : "lost its mount") +
            "\n";

        // Something else mounted there.
        if (::mount("none", "/tmp/bootmnt", "tmpfs", 0, nullptr) != 0) return 7;
        look("tmpfs there: release", VEXABootLeftMountRelease());
        (void)::umount("/tmp/bootmnt");
        std::printf("%s", out.c_str());
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out,
              "nothing there 0, not mounted, sem 1\n"
              "holder killed: unlock -1, mounted, sem 1\n"
              "release 1, not mounted, sem 1\n"
              "unlock 0, mounted, sem 0\n"
              "lock 0, not mounted, sem 1\n"
              "holder at work: release 0, not mounted, sem 1\n"
              "holder kept its mount to the end\n"
              "tmpfs there: release 0, mounted, sem 1\n");
    app_->PumpCaptures(50);
    EXPECT_TRUE(MessageMatching(
        R"(boot_left_mount\(\d+\): /dev/vexaboot2 was left mounted at /tmp/bootmnt by a run that ended: unmounted)"));
}

// A partition that is not ext2 is tried as vfat next; this kernel has no vfat either, so the
// unlock of the update run fails with the mount message and the run ends with 21.
TEST_F(BootLock, PartitionThatIsNotExt2IsTriedAsVfatNext) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    // Wipe the ext2 superblock (1 KiB at offset 1 KiB).
    const appliance::RunResult wipe = app_->RunFunction([] {
        vlibc::UniqueFd fd(::open(boot_lock::kDefaultDevice, O_WRONLY | O_CLOEXEC));
        const std::string zeros(1024, '\0');
        return fd && ::pwrite(fd.get(), zeros.data(), zeros.size(), 1024) == 1024 && ::fsync(fd.get()) == 0
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(wipe.ok()) << wipe.Describe();
    int status = -1;
    const std::string trace = SyscallTrace("mount", {"-r", "/volume1"}, &status);
    EXPECT_EQ(status, 21);
    const std::regex attempt(
        R"re(\d+ +mount\("/dev/vexaboot2", "/tmp/bootmnt", "(\w+)", MS_SILENT, NULL\) = -1 (E[A-Z]+))re");
    std::vector<std::string> attempts;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), attempt); it != std::sregex_iterator();
         ++it)
        attempts.push_back((*it)[1].str() + " " + (*it)[2].str());
    EXPECT_EQ(attempts, (std::vector<std::string>{"ext2 EINVAL", "vfat ENODEV"})) << trace;
    EXPECT_TRUE(MessageMatching(
        R"(boot_unlock\(\d+\): failed to mount boot device /dev/vexaboot2 /tmp/bootmnt \(errno:19\))"));
    EXPECT_TRUE(Logged("fail to unlock boot partition"));
    EXPECT_EQ(Progress(), ProgressRecord('P', -21));
}

}  // namespace
