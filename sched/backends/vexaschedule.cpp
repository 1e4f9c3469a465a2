// The "vexaschedule" backend: tasks of the task store, their ids and their crontab lines.
// Log lines name the module "vexaschedule"; the id choice and the crontab sync keep names of
// their own ("vexaschedule_next_free_id", "vexaschedule_crontab_sync").
#include "sched/backends/vexaschedule.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_section.h"
#include "corelib/file_text.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/schedule.h"
#include "sched/sched_date.h"
#include "sched/sched_internal.h"
#include "sched/sched_param_table.h"
#include "sched/sched_store_write.h"
#include "sched/sched_task_hash.h"

namespace {

static constexpr const char *kModule = "vexaschedule";

// The task store, and the crontab that follows it.
constexpr vexa_sched::BackendStore kStore{kModule, VEXASchedStoreWrite, VEXASchedCrontabSync};
constexpr const char *kSyncFailed = "sync crontab failed.";

// Reads every task of the store in one pass, in the order of its sections, and hands each
// readable one to `visit` with its section name (a record of the walk's own, valid until `visit` returns; its
// backend field is not set). A section that cannot be read, converted or given its next
// trigger time is logged with its reason and left out. Returns the number of sections, -1
// when the store cannot be read, or `visit`'s non-zero result (which ends the walk).
int ReadStore(const std::function<int(const char *section, VEXA_SCHED_TASK *)> &visit) {
    std::unique_ptr<VEXA_SCHED_TASK, vlibc::FreeDeleter> task(
        static_cast<VEXA_SCHED_TASK *>(std::malloc(sizeof(VEXA_SCHED_TASK))));
    if (!task) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("malloc VEXA_SCHED_TASK failed. key:[%s]", kVexaSchedStorePath);
        return -1;
    }
    return vlibc::ForEachSection(kVexaSchedStorePath, [&](const char *name, VLIBSzHash **hash, int got) {
        if (got < 0) {
            VLOG_ERR("Get section [%s] from [%s] failed. %s", name, kVexaSchedStorePath,
                     VLIBCErrFormat().c_str());
            return 0;
        }
        std::memset(task.get(), 0, sizeof(VEXA_SCHED_TASK));
        if (VEXASchedTaskFromHash(task.get(), *hash) != 0) {
            VLOG_ERR("Init task from hash failed. %s", VLIBCErrFormat().c_str());
            return 0;
        }
        if (VEXASchedTaskNextTrigger(task.get()) != 0) {
            VLOG_ERR("Failed to obtain next trigger time. id:[%ld]. %s", static_cast<long>(task->id),
                     VLIBCErrFormat().c_str());
            return 0;
        }
        return visit(name, task.get());
    });
}

int List(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter) {
    if (head == nullptr) {
        SCHED_BAD_ARG("NULL != ppHead");
        return -1;
    }
    if (!VLIBCFileIsRegular(kVexaSchedStorePath)) return 0;
    VEXA_SCHED_TASK *found = nullptr;  // in reverse order of discovery
    int kept = 0;
    const int read = ReadStore([&](const char *section, VEXA_SCHED_TASK *task) {
        if (filter != nullptr && !filter(task)) return 0;
        auto *copy = static_cast<VEXA_SCHED_TASK *>(std::malloc(sizeof(VEXA_SCHED_TASK)));
        if (copy == nullptr) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            VLOG_ERR("malloc VEXA_SCHED_TASK failed. key:[%s]", section);
            return -1;
        }
        std::memcpy(copy, task, sizeof(VEXA_SCHED_TASK));
        copy->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
        copy->next = found;
        found = copy;
        ++kept;
        return 0;
    });
    if (read < 0) {
        VEXASchedTaskListFree(&found);
        return -1;
    }
    if (kept > 0) vexa_sched::ListAppend(head, found);
    return kept;
}

int GetById(long id, VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    task->state = VEXA_SCHED_STATE_NOT_EXISTED;
    task->backend = static_cast<int32_t>(kVexaSchedBackendSchedule);
    if (!VLIBCFileIsRegular(kVexaSchedStorePath)) return 0;
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    const int got = VLIBCFileGetSection(kVexaSchedStorePath, section, hash.addr());
    if (got < 0) {
        VLOG_ERR("Get section [%s] from [%s] failed. %s", section, kVexaSchedStorePath,
                 VLIBCErrFormat().c_str());
        return -1;
    }
    if (got == 0) return 0;
    if (VEXASchedTaskFromHash(task, hash.get()) != 0) {
        VLOG_ERR("Init task from hash failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (VEXASchedTaskNextTrigger(task) != 0) {
        VLOG_ERR("Failed to obtain next trigger time. id:[%ld]. %s", id, VLIBCErrFormat().c_str());
        return -1;
    }
    return 1;
}

int GetDefault(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Alloc hash failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    long next_id = 0;
    if (VEXASchedNextFreeId(&next_id) != 0) {
        VLOG_ERR("Get next id failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "Task %ld", next_id);
    const std::pair<const char *, const char *> values[] = {
        {"id", "-1"},         {"name", name},       {"run hour", "0"}, {"run min", "0"}, {"start year", "0"},
        {"start month", "0"}, {"start day", "0"},   {"app", ""},       {"app name", ""}, {"action", ""},
        {"cmd", ""},          {"state", "enabled"}, {"type", "daily"},
    };
    for (const auto &[key, value] : values) {
        if (VLIBCSzHashSetValue(hash.addr(), key, value) < 0) {
            VLOG_ERR("Set hash value failed. key:[%s], val:[%s]. %s", key, value, VLIBCErrFormat().c_str());
            return -1;
        }
    }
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
        VLOG_ERR("Lock task store failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    long id = 0;
    if (VEXASchedNextFreeId(&id) != 0) return -1;
    if (task->name[0] == '\0') std::snprintf(task->name, sizeof task->name, "Task %ld", id);
    task->id = static_cast<int32_t>(id);
    return vexa_sched::StoreAndSync(kStore, id, task, kSyncFailed);
}

int Edit(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return vexa_sched::StoreAndSync(kStore, task->id, task, kSyncFailed);
}

int Delete(long id) { return vexa_sched::StoreAndSync(kStore, id, nullptr, kSyncFailed); }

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

// The ids of new tasks.

namespace {

// The id whose section `name` is: the name must be an id as the store writes it ("%ld").
bool IdOfSection(const char *name, long *id) {
    if (name[0] == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(name, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    char canonical[32];
    std::snprintf(canonical, sizeof canonical, "%ld", value);
    if (std::strcmp(canonical, name) != 0) return false;
    *id = value;
    return true;
}

}  // namespace

int VEXASchedNextFreeId(long *id) {
    static constexpr const char *kModule = "vexaschedule_next_free_id";
    if (id == nullptr) {
        SCHED_BAD_ARG("NULL != pId");
        return -1;
    }
    // The ids in use are the store's section names, whether or not their tasks can be read:
    // a new task must never take the section of one that failed to read.
    if (!VLIBCFileIsRegular(kVexaSchedStorePath)) {
        *id = 1;
        return 0;
    }
    vlibc::SzListOwner sections(1024);
    if (!sections) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return -1;
    }
    const int count = VLIBCFileEnumSection(kVexaSchedStorePath, sections.addr());
    if (count < 0) return -1;
    std::unique_ptr<long[], vlibc::FreeDeleter> ids(
        static_cast<long *>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(long))));
    if (!ids) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Alloc id slot failed. num:[%d] %s", count, VLIBCErrFormat().c_str());
        return -1;
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
        long section_id = 0;
        if (IdOfSection(VLIBCSzListGet(sections.get(), i), &section_id)) ids[n++] = section_id;
    }
    if (n == 0) {
        *id = 1;
        return 0;
    }
    std::sort(ids.get(), ids.get() + n);
    // {} -> 1, {2, 3} -> 1, {1, 2, 5} -> 3, {1, 2, 3} -> 4
    if (ids[0] > 1) {
        *id = 1;
        return 0;
    }
    for (int i = 0; i + 1 < n; ++i) {
        if (ids[i + 1] > ids[i] + 1) {
            *id = ids[i] + 1;
            return 0;
        }
    }
    *id = ids[n - 1] + 1;
    return 0;
}

// The scheduler's lines of the system crontab, rewritten from the task store.

namespace {

// The hour field: "8" without repeats, else "8,12,16" up to max(run hour, last work hour).
std::string HourField(const VEXA_SCHED_TASK &t) {
    char buf[16];
    if (t.repeat_hour == 0) {
        std::snprintf(buf, sizeof buf, "%u", t.run_hour);
        return buf;
    }
    const unsigned last = t.last_work_hour > t.run_hour ? t.last_work_hour : t.run_hour;
    std::string field;
    // Stored hours are 0-23; the bound keeps a damaged store from building a huge line.
    for (unsigned h = t.run_hour; h <= last && h < 24; h += t.repeat_hour) {
        std::snprintf(buf, sizeof buf, "%s%d", field.empty() ? "" : ",", static_cast<int>(h));
        field += buf;
    }
    if (field.empty()) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(t.run_hour));
        field = buf;
    }
    return field;
}

}  // namespace

void VEXASchedCrontabLine(const VEXA_SCHED_TASK *task, char *buf, int size) {
    if (task == nullptr || buf == nullptr || size <= 0) return;
    char day[16] = "*", month[16] = "*";
    std::string wday = "*";
    switch (task->type) {
        case VEXA_SCHED_TYPE_ONCE:
        case VEXA_SCHED_TYPE_YEARLY:
            std::snprintf(day, sizeof day, "%u", task->start_day);
            std::snprintf(month, sizeof month, "%u", task->start_month);
            break;
        case VEXA_SCHED_TYPE_MONTHLY:
            std::snprintf(day, sizeof day, "%u", task->start_day);
            break;
        case VEXA_SCHED_TYPE_WEEKLY:
            // Only the days that are on; no day on leaves the field empty.
            wday.clear();
            for (int d = 0; d < 7; ++d) {
                if (task->week[d] == '0') continue;
                if (!wday.empty()) wday += ',';
                wday += static_cast<char>('0' + d);
            }
            break;
        default:
            break;
    }
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "root\t%s --run id=%ld", kVexaSchedTaskRunner,
                  static_cast<long>(task->id));
    std::snprintf(buf, static_cast<size_t>(size), "%u\t%s\t%s\t%s\t%s\t%s\n", task->run_min,
                  HourField(*task).c_str(), day, month, wday.c_str(), cmd);
}

int VEXASchedCrontabSync() {
    static constexpr const char *kModule = "vexaschedule_crontab_sync";
    // The lines of the enabled tasks, by id; tasks of equal id keep the order in which the
    // list operation returns them (reverse order of discovery).
    struct Line {
        long id;
        std::string text;
    };
    std::vector<Line> wanted;
    if (VLIBCFileIsRegular(kVexaSchedStorePath)) {
        const int read = ReadStore([&](const char *, VEXA_SCHED_TASK *t) {
            if (t->state != VEXA_SCHED_STATE_ENABLED) return 0;
            char line[1024];
            VEXASchedCrontabLine(t, line, sizeof line);
            wanted.push_back(Line{static_cast<long>(t->id), line});
            return 0;
        });
        if (read < 0) {
            VLOG_ERR("get task list failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
    }
    const auto fail = [] {
        VLOG_ERR("sync task list failed. %s", VLIBCErrFormat().c_str());
        return -1;
    };
    std::reverse(wanted.begin(), wanted.end());
    std::stable_sort(wanted.begin(), wanted.end(), [](const Line &a, const Line &b) { return a.id < b.id; });
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    vlibc::UniqueFile in;
    vlibc::FileRewrite rw;
    if (const int code = vlibc::StartRewrite(kCrontabPath, &in, &rw); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    vlibc::LineReader lines(in.get());
    bool ends_with_newline = true;
    while (lines.Next()) {
        const std::string_view line = lines.view();
        ends_with_newline = lines.ends_with_newline();
        if (line.find(kVexaSchedTaskRunner) != std::string_view::npos) continue;
        if (std::fwrite(line.data(), 1, line.size(), rw.out()) != line.size()) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
        // A kept last line without a line feed must not run into the first appended line.
        if (!ends_with_newline && std::fputc('\n', rw.out()) == EOF) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return fail();
    }
    for (const Line &l : wanted) {
        if (std::fputs(l.text.c_str(), rw.out()) == EOF) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
    }
    if (const int code = rw.Commit(); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    if (VEXACrondHup() != 0) VLOG_ERR("Failed to hup crond.");
    return 0;
}
