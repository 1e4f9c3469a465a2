// VLIBCProcExec, VLIBCProcExecv and VLIBCProcSystem. With the stop handler installed
// (proc_stop.h) each waited-for child is registered for it.
#include "corelib/proc_exec.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"
#include "corelib/proc_internal.h"

namespace {
static constexpr const char *kModule = "proc_exec";
using vlibc::proc_internal::ChildReapingGuard;
using vlibc::proc_internal::RedirectStdToDevNull;
using vlibc::proc_internal::StoppableChild;
}  // namespace

int VLIBCProcExec(const char *prog, const char *a1, const char *a2, const char *a3, const char *a4) {
    if (prog == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Everything the child needs is built before the fork, so that the child only makes
    // system calls between fork and exec.
    const char *argv[6] = {prog, nullptr, nullptr, nullptr, nullptr, nullptr};
    const char *const args[4] = {a1, a2, a3, a4};
    for (int i = 0; i < 4 && args[i] != nullptr; ++i) argv[i + 1] = args[i];
    const char *path_value = ::getenv("PATH");
    std::string path_entry = path_value ? std::string("PATH=") + path_value : std::string();
    const char *envp[2] = {path_value ? path_entry.c_str() : nullptr, nullptr};

    ChildReapingGuard reaping;
    StoppableChild stoppable;
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)RedirectStdToDevNull();  // without /dev/null the child keeps our streams
        VLIBCFileLockResetInChild();
        (void)::setsid();  // cannot fail in a fresh child (it leads no group)
        stoppable.InChild(false);
        (void)::chdir("/");  // "/" always exists
        ::execve(prog, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
        ::_exit(255);  // not exit(): the parent's atexit handlers and stdio buffers are not ours
    }
    int result;
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        result = -1;
    } else {
        stoppable.Started(pid, false);
        int status = 0;
        if (vlibc::WaitPidRetry(pid, &status, 0) < 0)
            result = (errno == ECHILD) ? 0 : -1;
        else
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (result == -1) VLIBC_SET_ERR(vlibc::kErrChild);
    return result;
}

int VLIBCProcExecv(const char *prog, char *const argv[], int wait) {
    if (prog == nullptr || argv == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    ChildReapingGuard reaping;
    // A child that is not waited for is the caller's to stop.
    std::optional<StoppableChild> stoppable;
    if (wait) stoppable.emplace();
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)RedirectStdToDevNull();  // without /dev/null the child keeps our streams
        if (stoppable) stoppable->InChild(true);
        ::execv(prog, argv);
        ::abort();
    }
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        return -1;
    }
    if (!wait) return 0;
    stoppable->Started(pid, true);
    int status = 0;
    if (vlibc::WaitPidRetry(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int VLIBCProcSystem(const char *cmd) {
    if (cmd == nullptr) return 0;
    StoppableChild stoppable;
    if (!stoppable.Active()) return std::system(cmd);
    // What system(3) does, except that the caller keeps its handlers for SIGINT and SIGQUIT
    // (system ignores them while it waits, and an interrupt would be lost) and the shell
    // runs in a process group of its own that a stop reaches.
    const pid_t pid = ::fork();
    if (pid == 0) {
        stoppable.InChild(true);
        ::execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return -1;
    stoppable.Started(pid, true);
    int status = 0;
    if (vlibc::WaitPidRetry(pid, &status, 0) < 0) return -1;
    return status;
}
