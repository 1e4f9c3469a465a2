/*
 * Looks a task up by asking the scheduler backends in index order, once their initialisation has
 * succeeded. The first backend that reports a hit ends the search, and an error from one ends it
 * with a failure, so later backends are not tried.
 */
#include "sched/sched_backend.h"
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_get_by_id";
}

int VEXASchedTaskGetById(long id, VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    if (VEXASchedBackendInit() != 0) {
        VLOG_ERR("Init backend failed. %s", SCHED_ERR);
        return -1;
    }
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendAt(i);
        if (b->owns_id != nullptr && !b->owns_id(id)) continue;
        if (b->get_by_id == nullptr) continue;
        const int r = b->get_by_id(id, task);
        if (r < 0) {
            VLOG_ERR("Failed to get_by_id for backend [%d] id:[%ld] %s", i, id, SCHED_ERR);
            return -1;
        }
        // A result of 0 moves on to the next backend; running out of backends gives kErrNotFound.
        if (r == 1) return 0;
    }
    VLOG_ERR("No %s backend is found for task [%ld] ", "get_by_id", id);
    VLIBC_SET_ERR(vlibc::kErrNotFound);
    return -1;
}
