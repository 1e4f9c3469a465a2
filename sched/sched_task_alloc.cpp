/*
 * Allocates a task record filled with its backend's defaults, and frees single records or whole
 * lists.
 */
#include <cstdlib>

#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_alloc";
}

VEXA_SCHED_TASK *VEXASchedTaskAlloc() {
    auto *task = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
    if (task == nullptr) {
        VLOG_ERR("Allocate VEXA_SCHED_TASK failed. %m");
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    // Set before the defaults are fetched, because this field picks the backend that supplies
    // them.
    task->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
    if (VEXASchedTaskGetDefault(task) != 0) {
        VLOG_ERR("Init task to default failed. %s", SCHED_ERR);
        std::free(task);
        return nullptr;
    }
    return task;
}

// Frees one record; its next link is not followed.
int VEXASchedTaskFree(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    std::free(task);
    return 0;
}

void VEXASchedTaskListFree(VEXA_SCHED_TASK **head) {
    if (head == nullptr) return;
    VEXA_SCHED_TASK *t = *head;
    while (t != nullptr) {
        // The link must be read before its record is freed.
        VEXA_SCHED_TASK *next = t->next;
        std::free(t);
        t = next;
    }
    *head = nullptr;
}
