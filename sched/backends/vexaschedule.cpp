// The "vexaschedule" backend: tasks of the task store.
#include "sched/backends/vexaschedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/file_lock_resource.h"
#include "corelib/file_ops.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "sched/sched_date.h"
#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "vexaschedule";

struct HashFree {
    void operator()(VLIBSzHash *h) const { VLIBCSzHashFree(h); }
};
using Hash = std::unique_ptr<VLIBSzHash, HashFree>;

// The section list and the hash of one listing, freed on every way out.
struct ListScratch {
    VLIBSzList *sections = VLIBCSzListAlloc(1024);
    VLIBSzHash *hash = VLIBCSzHashAlloc(1024);
    ~ListScratch() {
        VLIBCSzListFree(sections);
        VLIBCSzHashFree(hash);
    }
};

int List(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter) {
    if (head == nullptr) {
        SCHED_BAD_ARG("NULL != ppHead");
        return -1;
    }
    if (!VLIBCFileIsRegular(kVexaSchedStorePath)) return 0;
    ListScratch s;
    if (s.sections == nullptr || s.hash == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    if (VLIBCFileEnumSection(kVexaSchedStorePath, &s.sections) < 0) return -1;

    VEXA_SCHED_TASK *found = nullptr;  // in reverse order of discovery
    int kept = 0;
    for (int i = 0; i < s.sections->count; ++i) {
        const char *name = VLIBCSzListGet(s.sections, i);
        VLIBCSzHashClear(s.hash);
        if (VLIBCFileGetSection(kVexaSchedStorePath, name, &s.hash) < 0) {
            VLOG_ERR("Get section [%s] from [%s] failed. %s", name, kVexaSchedStorePath, SCHED_ERR);
            continue;
        }
        auto *task = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
        if (task == nullptr) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            VLOG_ERR("malloc VEXA_SCHED_TASK failed. key:[%s]", name);
            VEXASchedTaskListFree(&found);
            return -1;
        }
        if (VEXASchedTaskFromHash(task, s.hash) != 0) {
            VLOG_ERR("Init task from hash failed. %s", SCHED_ERR);
            std::free(task);
            continue;
        }
        if (VEXASchedTaskNextTrigger(task) != 0) {
            VLOG_ERR("Failed to obtain next trigger time. id:[%ld]. %s", static_cast<long>(task->id),
                     SCHED_ERR);
            std::free(task);
            continue;
        }
        if (filter != nullptr && !filter(task)) {
            std::free(task);
            continue;
        }
        task->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
        task->next = found;
        found = task;
        ++kept;
    }
    if (kept > 0) vexa_sched::ListAppend(head, found);
    return kept;
}

int GetById(long id, VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    Hash hash(VLIBCSzHashAlloc(1024));
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    task->state = VEXA_SCHED_STATE_NOT_EXISTED;
    task->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
    if (!VLIBCFileIsRegular(kVexaSchedStorePath)) return 0;
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    VLIBSzHash *h = hash.release();
    const int got = VLIBCFileGetSection(kVexaSchedStorePath, section, &h);
    hash.reset(h);
    if (got < 0) {
        VLOG_ERR("Get section [%s] from [%s] failed. %s", section, kVexaSchedStorePath, SCHED_ERR);
        return -1;
    }
    if (got == 0) return 0;
    if (VEXASchedTaskFromHash(task, hash.get()) != 0) {
        VLOG_ERR("Init task from hash failed. %s", SCHED_ERR);
        return -1;
    }
    if (VEXASchedTaskNextTrigger(task) != 0) {
        VLOG_ERR("Failed to obtain next trigger time. id:[%ld]. %s", id, SCHED_ERR);
        return -1;
    }
    return 1;
}

int GetDefault(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    Hash hash(VLIBCSzHashAlloc(1024));
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Alloc hash failed. %s", SCHED_ERR);
        return -1;
    }
    long next_id = 0;
    if (VEXASchedNextFreeId(&next_id) != 0) {
        VLOG_ERR("Get next id failed. %s", SCHED_ERR);
        return -1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Task %ld", next_id);
    const std::pair<const char *, const char *> values[] = {
        {"id", "-1"},         {"name", name},       {"run hour", "0"}, {"run min", "0"}, {"start year", "0"},
        {"start month", "0"}, {"start day", "0"},   {"app", ""},       {"app name", ""}, {"action", ""},
        {"cmd", ""},          {"state", "enabled"}, {"type", "daily"},
    };
    VLIBSzHash *h = hash.release();
    for (const auto &[key, value] : values) {
        if (VLIBCSzHashSetValue(&h, key, value) < 0) {
            hash.reset(h);
            VLOG_ERR("Set hash value failed. key:[%s], val:[%s]. %s", key, value, SCHED_ERR);
            return -1;
        }
    }
    hash.reset(h);
    return vexa_sched::FillTaskFromHash(task, hash.get(), kModule);
}

int Create(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    // The store stays locked from choosing the id to writing the task, so that two
    // programs creating tasks at once never get the same id.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kVexaSchedStoreLockName, kVexaSchedStoreLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Lock task store failed. %s", SCHED_ERR);
        return -1;
    }
    long id = 0;
    if (VEXASchedNextFreeId(&id) != 0) return -1;
    if (task->name[0] == '\0') std::snprintf(task->name, sizeof task->name, "Task %ld", id);
    task->id = static_cast<int32_t>(id);
    if (VEXASchedStoreWrite(id, task) < 0) {
        VLOG_ERR("set task failed. [%ld] %s", id, SCHED_ERR);
        return -1;
    }
    if (VEXASchedCrontabSync() != 0) {
        VLOG_ERR("sync crontab failed. %s", SCHED_ERR);
        return -1;
    }
    return 0;
}

int Edit(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    if (VEXASchedStoreWrite(task->id, task) < 0) {
        VLOG_ERR("set task failed. [%ld] %s", static_cast<long>(task->id), SCHED_ERR);
        return -1;
    }
    if (VEXASchedCrontabSync() != 0) {
        VLOG_ERR("sync crontab failed. %s", SCHED_ERR);
        return -1;
    }
    return 0;
}

int Delete(long id) {
    const int r = VEXASchedStoreWrite(id, nullptr);
    if (r < 0) {
        VLOG_ERR("set task failed. [%ld] %s", id, SCHED_ERR);
        return -1;
    }
    if (r == 0) return 0;
    if (VEXASchedCrontabSync() != 0) {
        VLOG_ERR("sync crontab failed. %s", SCHED_ERR);
        return -1;
    }
    return 1;
}

int Run(VEXA_SCHED_TASK *task, int *status, char *comment, int comment_size) {
    if (task == nullptr || status == nullptr || comment == nullptr || comment_size <= 0) {
        SCHED_BAD_ARG(task == nullptr ? "NULL != pTask"
                                      : (status == nullptr ? "NULL != pStatus" : "NULL != szComment"));
        return -1;
    }
    vexa_sched::RunCommand(task->cmd, status, comment, comment_size);
    return 0;
}

}  // namespace

int VEXASchedVexaScheduleInit(const char *name, VEXA_SCHED_BACKEND *entry) {
    if (name == nullptr || entry == nullptr) {
        SCHED_BAD_ARG(name == nullptr ? "NULL != szName" : "NULL != pBackend");
        return -1;
    }
    if (std::strcmp(name, "vexaschedule") != 0) {
        VLOG_ERR("backend name is mismatch for vexaschedule!! [%s]", name);
        return -1;
    }
    std::snprintf(entry->name, sizeof entry->name, "%s", name);
    entry->sync = VEXASchedCrontabSync;
    entry->create = Create;
    entry->edit = Edit;
    entry->del = Delete;
    entry->get_default = GetDefault;
    entry->owns_id = nullptr;
    entry->get_by_id = GetById;
    entry->run = Run;
    entry->list = List;
    return 0;
}

int VEXASchedVexaScheduleList(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter) { return List(head, filter); }
