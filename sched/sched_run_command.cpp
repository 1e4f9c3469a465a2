/*
 * Runs a shell command line, waits for it and sorts the wait status into one of four run results,
 * with the signal number or exit code as text.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sched/sched_backend.h"
#include "sched/sched_internal.h"

namespace vexa_sched {

void RunCommand(const char *cmd, int *status, char *comment, int comment_size) {
    comment[0] = '\0';
    const int r = std::system(cmd);
    // At most three digits and the NUL, so exit status 255 fits whole.
    const size_t room = static_cast<size_t>(std::min(comment_size, 4));
    if (r == -1) {
        *status = VEXA_SCHED_RUN_NO_SHELL;
    } else if (WIFSIGNALED(r)) {
        *status = VEXA_SCHED_RUN_SIGNALED;
        std::snprintf(comment, room, "%d", WTERMSIG(r));
    } else if (WIFEXITED(r) && WEXITSTATUS(r) != 0) {
        *status = VEXA_SCHED_RUN_EXIT_STATUS;
        std::snprintf(comment, room, "%d", WEXITSTATUS(r));
    } else {
        *status = VEXA_SCHED_RUN_OK;
    }
}

}  // namespace vexa_sched
