#include <unistd.h>

#include "corelib/err.h"
#include "corelib/log.h"
#include "corelib/proc.h"
#include "corelib/proc_internal.h"

namespace {
static constexpr const char *kModule = "proc_fork_close_io";
}

pid_t VLIBCProcFork() {
    const pid_t pid = ::fork();
    if (pid < 0) {
        VLOG_ERR("fork error, errno=%m");
        VLIBC_SET_ERR(vlibc::kErrChild);  // callers print the record: say the child never started
        return -1;
    }
    if (pid == 0) (void)vlibc::proc_internal::RedirectStdToDevNull();  // else the streams stay as they are
    return pid;
}
