#include "tests/support/file_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>

#include "corelib/err.h"

namespace vos_test {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
#error "seccomp fault injection needs the audit architecture of this machine"
#endif

// The open flag bit that makes O_TMPFILE (the kernel's __O_TMPFILE). O_TMPFILE also holds
// O_DIRECTORY, and so does the C library's __O_TMPFILE: testing for either would also
// catch every plain open of a directory.
constexpr uint32_t kTmpfileBit = 020000000;
static_assert((O_TMPFILE & kTmpfileBit) != 0 && (O_DIRECTORY & kTmpfileBit) == 0);

sock_filter Stmt(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter Jump(uint16_t code, uint32_t k, uint8_t jt, uint8_t jf) { return BPF_JUMP(code, k, jt, jf); }

// A filter that makes the system calls `nrs` fail with `err`; with `open_flags`, only the
// openat calls whose flags hold any of those bits fail.
bool InstallFilter(const std::vector<long> &nrs, int err, uint32_t open_flags = 0) {
    std::vector<sock_filter> prog;
    prog.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    prog.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
    prog.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    prog.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const sock_filter fail =
        Stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA));
    if (open_flags != 0) {
        prog.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
        prog.push_back(Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(uint64_t)));
        prog.push_back(Jump(BPF_JMP | BPF_JSET | BPF_K, open_flags, 0, 1));
        prog.push_back(fail);
    } else {
        for (long nr : nrs) {
            prog.push_back(Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
            prog.push_back(fail);
        }
    }
    prog.push_back(Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

bool Arm(Fault fault) {
    switch (fault) {
        case Fault::kNone:
            return true;
        case Fault::kWrite: {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16, 16};
            return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
        case Fault::kCreateTemp:
            return InstallFilter({}, EACCES, O_EXCL | kTmpfileBit);
        case Fault::kNoTmpfile:
            return InstallFilter({}, EOPNOTSUPP, kTmpfileBit);
        case Fault::kLink:
            return InstallFilter(
                {
#ifdef SYS_link
                    SYS_link,
#endif
                    SYS_linkat},
                EIO);
        case Fault::kFsync:
            return InstallFilter({SYS_fsync, SYS_fdatasync}, EIO);
        case Fault::kFchown:
            return InstallFilter({SYS_fchown}, EPERM);
        case Fault::kFchmod:
            return InstallFilter({SYS_fchmod}, EPERM);
        case Fault::kClose:
            return InstallFilter({SYS_close}, EIO);
        case Fault::kRename:
            return InstallFilter(
                {
#ifdef SYS_rename
                    SYS_rename,
#endif
                    SYS_renameat, SYS_renameat2},
                EIO);
        case Fault::kRead:
            return InstallFilter({SYS_read, SYS_pread64}, EIO);
    }
    return false;
}

}  // namespace

std::string TempDirTest::Write(const std::string &name, const std::string &content) const {
    const std::string path = Path(name);
    EXPECT_TRUE(WriteTextFile(path, content)) << "cannot write " << path;
    return path;
}

::testing::AssertionResult FileContainsExactly(const std::string &path, const std::string &expected) {
    if (!PathExists(path)) return ::testing::AssertionFailure() << path << " is missing";
    const std::string actual = ReadTextFile(path);
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << path << " holds\n[" << actual << "]\nexpected\n[" << expected << "]";
}

::testing::AssertionResult DirHoldsExactly(const std::string &dir, std::vector<std::string> names) {
    std::vector<std::string> found;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") found.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    if (found == names) return ::testing::AssertionSuccess();
    auto join = [](const std::vector<std::string> &v) {
        std::string s;
        for (const std::string &n : v) s += " " + n;
        return s;
    };
    return ::testing::AssertionFailure() << dir << " holds" << join(found) << "; expected" << join(names);
}

const char *FaultName(Fault fault) {
    switch (fault) {
        case Fault::kNone:
            return "none";
        case Fault::kWrite:
            return "write";
        case Fault::kCreateTemp:
            return "create-temp";
        case Fault::kNoTmpfile:
            return "no-tmpfile";
        case Fault::kLink:
            return "link";
        case Fault::kFsync:
            return "fsync";
        case Fault::kFchown:
            return "fchown";
        case Fault::kFchmod:
            return "fchmod";
        case Fault::kClose:
            return "close";
        case Fault::kRename:
            return "rename";
        case Fault::kRead:
            return "read";
    }
    return "?";
}

ChildOutcome RunWithFault(Fault fault, const std::function<int()> &op) {
    ChildOutcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!Arm(fault)) ::_exit(2);
        int report[2];
        report[0] = op();
        report[1] = VLIBCErrGet();
        const bool sent = ::write(fds[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    int report[2];
    ssize_t got;
    do got = ::read(fds[0], report, sizeof report);
    while (got < 0 && errno == EINTR);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof report) && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.ran = true;
        outcome.result = report[0];
        outcome.code = report[1];
    }
    return outcome;
}

}  // namespace vos_test
