/*
 * Stores a task record: id -1, the id for which VEXASchedTaskLoad gives defaults, creates a new
 * task, and any other id edits the existing one.
 */
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_save";
}

int VEXASchedTaskSave(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    if (task->id == -1) {
        if (VEXASchedTaskCreate(task) != 0) {
            VLOG_ERR("Add task failed. %s", SCHED_ERR);
            return -1;
        }
        return 0;
    }
    if (VEXASchedTaskEdit(task) != 0) {
        VLOG_ERR("Set task failed. [%ld] %s", static_cast<long>(task->id), SCHED_ERR);
        return -1;
    }
    return 0;
}
