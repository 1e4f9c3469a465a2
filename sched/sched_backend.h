// Schedule backends, their registry and what they share.
//
// A backend owns a family of tasks, stores them and makes them happen. The registry holds
// at most 16 backends and is filled once per process, on the first use of any generic
// task operation: entry 0 is "vexaschedule" (id -2), entry 1 "vexaautopower" (id -3).
#pragma once

#include "sched/sched_task.h"

// Run statuses written by a backend's run operation.
enum VEXA_SCHED_RUN_STATUS {
    VEXA_SCHED_RUN_OK = 3,           // exit status 0 (or nothing had to run)
    VEXA_SCHED_RUN_NO_SHELL = 4,     // the shell could not be started
    VEXA_SCHED_RUN_SIGNALED = 6,     // ended by a signal; comment = the signal number
    VEXA_SCHED_RUN_EXIT_STATUS = 7,  // non-zero exit status; comment = the status
};

// Keeps a candidate task of a list operation when it returns non-zero.
using VEXA_SCHED_FILTER = int (*)(const VEXA_SCHED_TASK *task);

// One registry entry: the backend's id, name and operations (a missing one is null).
struct VEXA_SCHED_BACKEND {
    long id;
    char name[64];
    // Makes the running system follow the stored tasks.
    int (*sync)();
    // Stores a new task and assigns its id.
    int (*create)(VEXA_SCHED_TASK *task);
    // Stores a changed task under its id.
    int (*edit)(VEXA_SCHED_TASK *task);
    // 1 deleted, 0 not found, -1.
    int (*del)(long id);
    // Fills the task with this backend's defaults.
    int (*get_default)(VEXA_SCHED_TASK *task);
    // Non-zero when the id can belong to this backend (absent: any id).
    int (*owns_id)(long id);
    // 1 found (task filled), 0 not this backend's, -1.
    int (*get_by_id)(long id, VEXA_SCHED_TASK *task);
    // Runs the task now: *status one of VEXA_SCHED_RUN_STATUS, comment ("%d", at most
    // 4 bytes) empty unless the status carries a number.
    int (*run)(VEXA_SCHED_TASK *task, int *status, char *comment, int comment_size);
    // Appends this backend's tasks (kept by `filter`, or all) after the records already on
    // *head; within one call in reverse order of discovery. The number appended, or -1.
    int (*list)(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter);
};

inline constexpr int kVexaSchedMaxBackends = 16;

// Fills the registry on first use; later calls do nothing. 0 or -1.
int VEXASchedBackendInit();
// Entries in registry order, after a successful init: count and entry i (null out of range).
int VEXASchedBackendCount();
VEXA_SCHED_BACKEND *VEXASchedBackendIn(int index);
// The entry of backend `id`, or null.
VEXA_SCHED_BACKEND *VEXASchedBackendFind(long id);

// What the backends share.
namespace vexa_sched {

// Runs `cmd` through the shell, waits, and reports a run status of VEXA_SCHED_RUN_STATUS
// with its comment ("%d" into at most 4 bytes of `comment`, empty for statuses 3 and 4).
void RunCommand(const char *cmd, int *status, char *comment, int comment_size);

// Where a backend keeps its tasks. `write` stores task `id`, or removes it for a null task:
// 1 changed, 0 nothing to do, -1. `sync` makes the running system follow what is stored: 0
// or -1. Lines about them are logged under the backend's `module`.
struct BackendStore {
    const char *module;
    int (*write)(long id, const VEXA_SCHED_TASK *task);
    int (*sync)();
};

// The end of every create, edit and delete of a backend: write the change, then sync.
//   task given (create, edit): 0 or -1; the sync runs also when the write had nothing to do.
//   task null (delete):        1 removed and synced, 0 nothing to remove (no sync), -1.
// A failed write is logged as "set task failed. [<id>] <last error>", a failed sync as
// "<sync_failed> <last error>" ("sync crontab failed." -> "sync crontab failed. [0x0B00 ...]").
int StoreAndSync(const BackendStore &store, long id, const VEXA_SCHED_TASK *task, const char *sync_failed);

}  // namespace vexa_sched
