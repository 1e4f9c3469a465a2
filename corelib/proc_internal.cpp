#include "corelib/proc_internal.h"

#include <fcntl.h>
#include <unistd.h>

namespace vlibc::proc_internal {

ChildReapingGuard::ChildReapingGuard() {
    if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
    struct sigaction now = saved_;
    if (now.sa_handler == SIG_IGN && !(now.sa_flags & SA_SIGINFO)) {
        now.sa_handler = SIG_DFL;
        changed_ = true;
    }
    if (now.sa_flags & SA_NOCLDWAIT) {
        now.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = true;
    }
    if (changed_ && ::sigaction(SIGCHLD, &now, nullptr) != 0) changed_ = false;
}

ChildReapingGuard::~ChildReapingGuard() {
    if (changed_) (void)::sigaction(SIGCHLD, &saved_, nullptr);  // restores a valid saved action
}

bool RedirectStdToDevNull() {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    for (int target = 0; target <= 2; ++target) {
        if (fd == target) {
            // dup2 onto itself would keep close-on-exec set and lose the stream at exec.
            (void)::fcntl(fd, F_SETFD, 0);
        } else {
            (void)::dup2(fd, target);  // dup2 clears close-on-exec on the copy
        }
    }
    if (fd > 2) (void)::close(fd);
    return true;
}

}  // namespace vlibc::proc_internal
