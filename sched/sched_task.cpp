// The task record's life (allocate, load, save, free), the generic operations that go to
// the task's backend, and the lists the backends return.
#include "sched/sched_task.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "corelib/fd.h"
#include "sched/sched_backend.h"
#include "sched/sched_internal.h"
#include "sched/sched_param_table.h"
#include "sched/sched_task_plugin.h"

namespace {

using TaskOp = int (*VEXA_SCHED_BACKEND::*)(VEXA_SCHED_TASK *);

// Runs `op` of the first registry entry whose id is the task's backend and which has the
// operation. *no_backend tells when none qualified (0x2000).
int Dispatch(const char *word, TaskOp op, VEXA_SCHED_TASK *task, bool *no_backend) {
    static constexpr const char *kModule = "sched_task_dispatch";
    *no_backend = false;
    // A failed init returns with *no_backend still false, so VEXASchedTaskCreate does not run its
    // POST phase for it.
    if (VEXASchedBackendInit() != 0) {
        VLOG_ERR("Init backend failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendIn(i);
        // An entry with the right id but without the operation is passed over rather than ending
        // the search, so a later entry with the same id can still serve.
        if (b->id != task->backend || b->*op == nullptr) continue;
        // The first entry that qualifies decides: its result is returned as it is, and a failure
        // does not lead to another entry being tried.
        const int r = (b->*op)(task);
        // The backend number in this message is the registry index i, not a backend id such as -2.
        if (r != 0)
            VLOG_ERR("Failed to %s for backend [%ld] id:[%ld] %s", word, static_cast<long>(i),
                     static_cast<long>(task->id), VLIBCErrFormat().c_str());
        return r;
    }
    VLOG_ERR("No %s backend (%ld) is found for task [%ld] ", word, static_cast<long>(task->backend),
             static_cast<long>(task->id));
    VLIBC_SET_ERR(vlibc::kErrNotFound);
    *no_backend = true;
    return -1;
}

}  // namespace

VEXA_SCHED_TASK *VEXASchedTaskAlloc() {
    static constexpr const char *kModule = "sched_task_alloc";
    auto *task = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
    if (task == nullptr) {
        VLOG_ERR("Allocate VEXA_SCHED_TASK failed. %m");
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    // Must come before the defaults are fetched, because Dispatch selects the backend by this
    // field; calloc leaves it 0, which is neither -2 nor -3.
    task->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
    if (VEXASchedTaskGetDefault(task) != 0) {
        VLOG_ERR("Init task to default failed. %s", VLIBCErrFormat().c_str());
        std::free(task);
        return nullptr;
    }
    return task;
}

// Frees this one record and does not follow its next link; a whole list goes to
// VEXASchedTaskListFree. Unlike free(), null is refused with -1.
int VEXASchedTaskFree(VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_alloc";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    std::free(task);
    return 0;
}

int VEXASchedTaskLoad(long id, VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_load";
    if (id < -1) {
        SCHED_BAD_ARG("-1 <= id");
        return -1;
    }
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    // For -1 the record's own backend field picks whose defaults are filled in, so the caller must
    // have set it, as VEXASchedTaskAlloc does. For other ids that field plays no part in the
    // search.
    if (id == -1) {
        if (VEXASchedTaskGetDefault(task) != 0) {
            VLOG_ERR("get default task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        return 0;
    }
    if (VEXASchedTaskGetById(id, task) != 0) {
        VLOG_ERR("get task failed. [%ld] %s", id, VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

int VEXASchedTaskSave(VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_save";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    // -1 alone means new. Any other id, 0 included, goes to edit, which fails unless a backend
    // finds a stored task under it.
    if (task->id == -1) {
        if (VEXASchedTaskCreate(task) != 0) {
            VLOG_ERR("Add task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        return 0;
    }
    if (VEXASchedTaskEdit(task) != 0) {
        VLOG_ERR("Set task failed. [%ld] %s", static_cast<long>(task->id), VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

int VEXASchedTaskGetDefault(VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_dispatch";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    bool no_backend = false;
    // The flag is dropped here, since the caller gets -1 anyway when no entry qualifies.
    return Dispatch("get_default", &VEXA_SCHED_BACKEND::get_default, task, &no_backend);
}

int VEXASchedTaskCreate(VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_dispatch";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    bool no_backend = false;
    const int r = Dispatch("create", &VEXA_SCHED_BACKEND::create, task, &no_backend);
    // Set only when no entry could be called. When a backend ran and failed, its result is
    // returned without any plugin phase being started here.
    if (no_backend) {
        // Nobody took the task: tell the plugins that a create failed.
        VEXA_SCHED_TASK_PLUGIN plugins{};
        // There is no stored record to compare with on a create, hence the null where
        // VEXASchedTaskEdit passes the old one.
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
    static constexpr const char *kModule = "sched_task_dispatch";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    // Kept on the heap because a record is large: its text fields alone take 4096 + 4096 + 16384 +
    // 6 * 1024 = 30720 bytes, plus the week string.
    std::unique_ptr<VEXA_SCHED_TASK, vlibc::FreeDeleter> stored(
        static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK))));
    if (!stored) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("get task failed. id:[%ld] %s", static_cast<long>(task->id), VLIBCErrFormat().c_str());
        return -1;
    }
    // Reads the old record before anything changes, as the plugins get both old and new. An
    // unknown id ends the edit here, before any plugin phase.
    if (VEXASchedTaskGetById(task->id, stored.get()) != 0) {
        VLOG_ERR("get task failed. id:[%ld] %s", static_cast<long>(task->id), VLIBCErrFormat().c_str());
        return -1;
    }
    VEXA_SCHED_TASK_PLUGIN plugins{};
    const bool prepared = VEXASchedTaskPluginPrepare(&plugins, "task_edit", stored.get(), task) == 0;
    // Stays -1 when prepare fails, so the caller sees a failed edit.
    int result = -1;
    if (prepared) {
        // A failing PRE phase is logged but does not stop the edit.
        if (VEXASchedTaskPluginRun(VEXA_PLUGIN_PRE, &plugins) != 0)
            VLOG_ERR("Fail to execute task plugin (PRE)");
        bool no_backend = false;
        // The old record was found by id, but the edit goes to the backend in the caller's record,
        // so that field must name the task's real owner.
        result = Dispatch("edit", &VEXA_SCHED_BACKEND::edit, task, &no_backend);
    }
    // Without prepared plugins the edit is not made; the POST phase is still attempted.
    plugins.result = result;
    // Runs after a failed edit too; plugins.result carries the outcome. A failure of this phase is
    // logged and leaves the returned result alone.
    if (VEXASchedTaskPluginRun(VEXA_PLUGIN_POST, &plugins) != 0)
        VLOG_ERR("Fail to execute task plugin (POST)");
    if (prepared) (void)VEXASchedTaskPluginRelease(&plugins);  // logs its own failure
    return result;
}

int VEXASchedTaskGetById(long id, VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_get_by_id";
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    if (VEXASchedBackendInit() != 0) {
        VLOG_ERR("Init backend failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendIn(i);
        // A backend without owns_id is asked about every id; one that has it can decline an id
        // before any lookup.
        if (b->owns_id != nullptr && !b->owns_id(id)) continue;
        if (b->get_by_id == nullptr) continue;
        // Three outcomes: negative ends the whole search as an error, 1 means found, and anything
        // else, such as 0, moves on to the next backend.
        const int r = b->get_by_id(id, task);
        if (r < 0) {
            VLOG_ERR("Failed to get_by_id for backend [%d] id:[%ld] %s", i, id, VLIBCErrFormat().c_str());
            return -1;
        }
        if (r == 1) return 0;
    }
    VLOG_ERR("No %s backend is found for task [%ld] ", "get_by_id", id);
    VLIBC_SET_ERR(vlibc::kErrNotFound);
    return -1;
}

void VEXASchedTaskListFree(VEXA_SCHED_TASK **head) {
    if (head == nullptr) return;
    VEXA_SCHED_TASK *t = *head;
    while (t != nullptr) {
        // Read before the free, since the record's memory may not be touched afterwards.
        VEXA_SCHED_TASK *next = t->next;
        std::free(t);
        t = next;
    }
    *head = nullptr;
}

int VEXASchedTaskListSort(VEXA_SCHED_TASK **head, const char *key, int ascending) {
    static constexpr const char *kModule = "sched_task_list_sort";
    if (head == nullptr || key == nullptr) {
        SCHED_BAD_ARG(head == nullptr ? "NULL != ppHead" : "NULL != szKey");
        return -1;
    }
    // An empty list succeeds before the key is looked up, so an unknown key is reported only for a
    // list with records.
    if (*head == nullptr) return 0;
    const int row = vexa_sched::ParamIndex(key);
    if (row < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Unknown sort key [%s]", key);
        return -1;
    }
    int count = 0;
    for (VEXA_SCHED_TASK *t = *head; t != nullptr; t = t->next) ++count;
    // Only pointers are sorted; the records stay where they are and just their next links change,
    // so pointers held by callers remain valid.
    std::unique_ptr<VEXA_SCHED_TASK *[], vlibc::FreeDeleter> array(
        static_cast<VEXA_SCHED_TASK **>(std::calloc(static_cast<size_t>(count), sizeof(VEXA_SCHED_TASK *))));
    if (!array) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("calloc [%d] failed. %m", count);
        return -1;
    }
    std::span<VEXA_SCHED_TASK *> tasks(array.get(), static_cast<size_t>(count));
    size_t at = 0;
    for (VEXA_SCHED_TASK *t = *head; t != nullptr; t = t->next) tasks[at++] = t;
    // Stable: records that compare equal keep their order.
    std::stable_sort(tasks.begin(), tasks.end(), [row](const VEXA_SCHED_TASK *a, const VEXA_SCHED_TASK *b) {
        // Must be strictly less: with <= equal records would each count as before the other, which
        // std::stable_sort does not allow.
        return vexa_sched::CompareRow(a, b, row) < 0;
    });
    // Starts as null so that the first record linked, which becomes the last of the list, ends it.
    VEXA_SCHED_TASK *list = nullptr;
    // Relink from the end so that the first record built is the list's last.
    if (ascending == 1) {
        // The test comes before the decrement, so the body sees size - 1 down to 0 and the
        // unsigned index never wraps inside it.
        for (size_t i = tasks.size(); i-- > 0;) {
            tasks[i]->next = list;
            list = tasks[i];
        }
    } else {
        // Putting each record in front reverses the sorted order, ties included: hours A=3, B=5,
        // C=3 sort to A, C, B and come out as B, C, A.
        for (VEXA_SCHED_TASK *t : tasks) {
            t->next = list;
            list = t;
        }
    }
    *head = list;
    return 0;
}

namespace vexa_sched {

// `add` must not already be in the list, or the last link would close a cycle. A null `add`
// changes nothing.
void ListAppend(VEXA_SCHED_TASK **head, VEXA_SCHED_TASK *add) {
    // Points at a link, not at a record, so an empty list needs no case of its own: the loop stops
    // at once and *head itself is set.
    VEXA_SCHED_TASK **at = head;
    while (*at != nullptr) at = &(*at)->next;
    *at = add;
}

void CopyField(char *field, size_t size, const char *text) {
    if (size == 0) return;
    // The "%s" keeps percent signs in the text literal. With size 8, "11111110" is stored as
    // "1111111" and the NUL.
    std::snprintf(field, size, "%s", text);
}

}  // namespace vexa_sched
