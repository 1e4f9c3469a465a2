#include "corelib/proc_timed_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"
#include "corelib/proc_internal.h"

namespace {

static constexpr const char *kModule = "proc_timed_exec_with_env";
constexpr int kMaxArgs = 30;

// The SIGCHLD handler's way to wake the waiting loop: one NUL byte per signal. -1 when
// closed. Process-wide because a signal handler can reach nothing else.
volatile sig_atomic_t g_wake_pipe[2] = {-1, -1};

void OnSigchld(int) {
    const int saved = errno;
    const int fd = g_wake_pipe[1];
    if (fd >= 0) {
        const char byte = '\0';
        (void)::write(fd, &byte, 1);  // a full pipe already holds a wake-up
    }
    errno = saved;
}

int64_t NowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void DrainPipe(int fd) {
    char buf[4096];
    while (vlibc::ReadRetry(fd, buf, sizeof buf) > 0) {
    }
}

// Restores, in this order, the SIGCHLD action and the signal mask of the caller, then
// closes the wake-up pipe. SIGCHLD stays blocked until our handler is gone.
class TimedExecState {
public:
    bool Begin() {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        if (::sigprocmask(SIG_BLOCK, &chld, &old_mask_) != 0) return false;
        mask_saved_ = true;
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            VLOG_ERR("pipe failed, errno=%m");
            return false;
        }
        g_wake_pipe[0] = fds[0];
        g_wake_pipe[1] = fds[1];
        struct sigaction sa {};
        sa.sa_handler = OnSigchld;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_NOCLDWAIT: our child must stay collectable
        if (::sigaction(SIGCHLD, &sa, &old_action_) != 0) {
            VLOG_ERR("sigaction failed, errno=%m");
            return false;
        }
        action_saved_ = true;
        return true;
    }

    // The caller's mask with SIGCHLD let through, for the waiting loop (even a caller
    // that blocks SIGCHLD must not turn every run into a time-out).
    void UnblockChld() const {
        sigset_t mask = old_mask_;
        sigdelset(&mask, SIGCHLD);
        (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);  // valid mask: cannot fail
    }

    // For the child before exec: default SIGCHLD and the caller's mask.
    void RestoreInChild() const {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        (void)::sigaction(SIGCHLD, &dfl, nullptr);
        (void)::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }

    int read_fd() const { return g_wake_pipe[0]; }

    ~TimedExecState() {
        if (mask_saved_) {
            sigset_t chld;
            sigemptyset(&chld);
            sigaddset(&chld, SIGCHLD);
            (void)::sigprocmask(SIG_BLOCK, &chld, nullptr);  // valid arguments: cannot fail
        }
        if (action_saved_) (void)::sigaction(SIGCHLD, &old_action_, nullptr);  // the saved action is valid
        for (int i = 0; i < 2; ++i) {
            if (g_wake_pipe[i] >= 0) {
                const int fd = g_wake_pipe[i];
                g_wake_pipe[i] = -1;
                (void)::close(fd);  // a pipe end: nothing to lose
            }
        }
        if (mask_saved_) (void)::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }

private:
    sigset_t old_mask_{};
    struct sigaction old_action_ {};
    bool mask_saved_ = false;
    bool action_saved_ = false;
};

// Kills an overdue child and collects it, so that it never stays behind as a zombie.
void KillAndReap(pid_t pid) {
    (void)::kill(pid, SIGTERM);  // it may have ended on its own just now
    (void)::kill(pid, SIGKILL);
    int status = 0;
    (void)vlibc::WaitPidRetry(pid, &status, 0);  // SIGKILL cannot be caught: this returns
}

}  // namespace

int VLIBCProcTimedExecWithEnv(unsigned seconds, const char *prog, ...) {
    const char *bad = nullptr;
    if (seconds == 0)
        bad = "0 < ulSecTimeout";
    else if (prog == nullptr)
        bad = "((void *)0) != szfProg";
    else if (*prog == '\0')
        bad = "0 != *szfProg";
    if (bad != nullptr) {
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", bad, 0);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }

    // argv: the program, then at most 30 arguments up to the first null.
    char *argv[kMaxArgs + 2] = {};
    argv[0] = const_cast<char *>(prog);
    {
        va_list ap;
        va_start(ap, prog);
        for (int i = 1; i <= kMaxArgs; ++i) {
            char *arg = va_arg(ap, char *);
            if (arg == nullptr) break;
            argv[i] = arg;
        }
        va_end(ap);
    }

    int result = -1;
    bool timed_out = false;
    {
        TimedExecState state;
        if (!state.Begin()) {
            // Without the pipe there is no way to keep the time limit: do not start.
            VLIBC_SET_ERR(vlibc::kErrChild);
            return -1;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            state.RestoreInChild();
            (void)vlibc::proc_internal::RedirectStdToDevNull();  // else the child keeps our streams
            VLIBCFileLockResetInChild();
            (void)::setsid();    // cannot fail in a fresh child
            (void)::chdir("/");  // "/" always exists
            ::execv(prog, argv);
            ::_exit(255);
        }
        if (pid < 0) {
            VLOG_ERR("fork error, errno=%m");
        } else {
            const int64_t deadline = NowNs() + static_cast<int64_t>(seconds) * 1000000000;
            state.UnblockChld();
            for (;;) {
                int status = 0;
                const pid_t r = vlibc::WaitPidRetry(pid, &status, WNOHANG);
                if (r == pid) {
                    result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                    break;
                }
                if (r < 0) {
                    // ECHILD: collected elsewhere, nothing left to kill or reap.
                    result = (errno == ECHILD) ? 0 : -1;
                    if (result < 0) KillAndReap(pid);
                    break;
                }
                const int64_t left = deadline - NowNs();
                if (left <= 0) {
                    KillAndReap(pid);
                    timed_out = true;
                    break;
                }
                // Any wake-up (our child, another child, another signal) only leads back
                // to the check above; the limit is the monotonic deadline, not the count
                // of wake-ups.
                // poll rather than select: the pipe's descriptor may lie beyond what an
                // fd_set can hold in a process with many open files.
                struct pollfd pfd = {state.read_fd(), POLLIN, 0};
                struct timespec ts;
                ts.tv_sec = static_cast<time_t>(left / 1000000000);
                ts.tv_nsec = static_cast<long>(left % 1000000000);
                if (::ppoll(&pfd, 1, &ts, nullptr) > 0) DrainPipe(state.read_fd());
            }
        }
    }  // the caller's SIGCHLD action and mask are back from here on

    if (timed_out) {
        VLOG_ERR("%s ran longer than %u seconds and was killed", prog, seconds);
        VLIBC_SET_ERR(vlibc::kErrTimeout);
        return -1;
    }
    if (result == -1) VLIBC_SET_ERR(vlibc::kErrChild);
    return result;
}
