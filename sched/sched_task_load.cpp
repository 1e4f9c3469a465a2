/*
 * Fills a task record for an id: -1 stands for a task not yet stored and gives the defaults, an id
 * from 0 up is looked up, and anything below -1 is refused.
 */
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_load";
}

int VEXASchedTaskLoad(long id, VEXA_SCHED_TASK *task) {
    if (id < -1) {
        SCHED_BAD_ARG("-1 <= id");
        return -1;
    }
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    if (id == -1) {
        if (VEXASchedTaskGetDefault(task) != 0) {
            VLOG_ERR("get default task failed. %s", SCHED_ERR);
            return -1;
        }
        return 0;
    }
    if (VEXASchedTaskGetById(id, task) != 0) {
        VLOG_ERR("get task failed. [%ld] %s", id, SCHED_ERR);
        return -1;
    }
    return 0;
}
