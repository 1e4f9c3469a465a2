// VLIBCProcFork and VLIBCProcForkNoWaitChild. Each function logs and records failures under
// its own module name.
#include "corelib/proc_fork.h"

#include <unistd.h>

#include <cerrno>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/proc_internal.h"

pid_t VLIBCProcFork() {
    static constexpr const char *kModule = "proc_fork_close_io";
    const pid_t pid = ::fork();
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        VLIBC_SET_ERR(vlibc::kErrChild);  // callers print the record: say the child never started
        return -1;
    }
    if (pid == 0) (void)vlibc::proc_internal::RedirectStdToDevNull();  // else the streams stay as they are
    return pid;
}

// caller --fork--> first child --fork--> grandchild (the worker)
// The first child exits at once and the caller collects it, so the worker is re-parented
// (to init or a subreaper) and never becomes the caller's zombie.
int VLIBCProcForkNoWaitChild() {
    static constexpr const char *kModule = "proc_fork_no_wait_child";
    const pid_t first = ::fork();
    if (first < 0) return -1;
    if (first > 0) {
        // Only our own first child: collecting "any child" could take one the caller
        // is waiting for elsewhere and leave ours behind as a zombie.
        int status = 0;
        (void)vlibc::WaitPidRetry(first, &status, 0);  // it exits at once; its status means nothing
        return 1;
    }
    const pid_t second = ::fork();
    if (second < 0) {
        const int err = errno;
        VLOG_ERR("Failed to fork(). errno=[%d/%m]", err);
        ::_exit(255);
    }
    if (second > 0) ::_exit(0);  // not exit(): the caller's atexit handlers and buffers are not ours
    (void)vlibc::proc_internal::RedirectStdToDevNull();  // else the streams stay as they are
    // Give the first child time to exit, so that the worker starts already detached.
    unsigned left = 1;
    while (left > 0) left = ::sleep(left);
    return 0;
}
