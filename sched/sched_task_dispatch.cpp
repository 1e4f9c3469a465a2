// Create, edit and defaults: each goes to the backend named by the task's backend field.
#include <cstdlib>
#include <memory>

#include "sched/sched_backend.h"
#include "sched/sched_internal.h"
#include "sched/sched_task_plugin.h"

namespace {

static constexpr const char *kModule = "sched_task_dispatch";

using TaskOp = int (*VEXA_SCHED_BACKEND::*)(VEXA_SCHED_TASK *);

// Runs `op` of the first registry entry whose id is the task's backend and which has the
// operation. *no_backend tells when none qualified (0x2000).
int Dispatch(const char *word, TaskOp op, VEXA_SCHED_TASK *task, bool *no_backend) {
    *no_backend = false;
    if (VEXASchedBackendInit() != 0) {
        VLOG_ERR("Init backend failed. %s", SCHED_ERR);
        return -1;
    }
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendAt(i);
        if (b->id != task->backend || b->*op == nullptr) continue;
        const int r = (b->*op)(task);
        if (r != 0)
            VLOG_ERR("Failed to %s for backend [%ld] id:[%ld] %s", word, static_cast<long>(i),
                     static_cast<long>(task->id), SCHED_ERR);
        return r;
    }
    VLOG_ERR("No %s backend (%ld) is found for task [%ld] ", word, static_cast<long>(task->backend),
             static_cast<long>(task->id));
    VLIBC_SET_ERR(vlibc::kErrNotFound);
    *no_backend = true;
    return -1;
}

struct TaskFree {
    void operator()(VEXA_SCHED_TASK *t) const { std::free(t); }
};

}  // namespace

int VEXASchedTaskGetDefault(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    bool no_backend = false;
    return Dispatch("get_default", &VEXA_SCHED_BACKEND::get_default, task, &no_backend);
}

int VEXASchedTaskCreate(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    bool no_backend = false;
    const int r = Dispatch("create", &VEXA_SCHED_BACKEND::create, task, &no_backend);
    if (no_backend) {
        // Nobody took the task: tell the plugins that a create failed.
        VEXA_SCHED_TASK_PLUGIN plugins{};
        if (VEXASchedTaskPluginPrepare(&plugins, "task_create", nullptr, task) == 0) {
            plugins.result = -1;
            if (VEXASchedTaskPluginRun(VEXA_PLUGIN_POST, &plugins) != 0)
                VLOG_ERR("Fail to execute task plugin (POST)");
            (void)VEXASchedTaskPluginRelease(&plugins);  // logs its own failure
        } else {
            VLOG_ERR("Fail to execute task plugin (POST)");
        }
    }
    return r;
}

int VEXASchedTaskEdit(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    std::unique_ptr<VEXA_SCHED_TASK, TaskFree> stored(
        static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK))));
    if (!stored) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("get task failed. id:[%ld] %s", static_cast<long>(task->id), SCHED_ERR);
        return -1;
    }
    if (VEXASchedTaskGetById(task->id, stored.get()) != 0) {
        VLOG_ERR("get task failed. id:[%ld] %s", static_cast<long>(task->id), SCHED_ERR);
        return -1;
    }
    VEXA_SCHED_TASK_PLUGIN plugins{};
    const bool prepared = VEXASchedTaskPluginPrepare(&plugins, "task_edit", stored.get(), task) == 0;
    int result = -1;
    if (prepared) {
        if (VEXASchedTaskPluginRun(VEXA_PLUGIN_PRE, &plugins) != 0)
            VLOG_ERR("Fail to execute task plugin (PRE)");
        bool no_backend = false;
        result = Dispatch("edit", &VEXA_SCHED_BACKEND::edit, task, &no_backend);
    }
    // Without prepared plugins the edit is not made; the POST phase is still attempted.
    plugins.result = result;
    if (VEXASchedTaskPluginRun(VEXA_PLUGIN_POST, &plugins) != 0)
        VLOG_ERR("Fail to execute task plugin (POST)");
    if (prepared) (void)VEXASchedTaskPluginRelease(&plugins);  // logs its own failure
    return result;
}
