// The backend registry and what the backends share.
#include "sched/sched_backend.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "sched/backends/vexaautopower.h"
#include "sched/backends/vexaschedule.h"
#include "sched/sched_internal.h"

namespace {

// Only the first g_count slots hold finished entries, and the lookups below consult them only once
// g_done is true.
std::array<VEXA_SCHED_BACKEND, kVexaSchedMaxBackends> g_backends{};
int g_count = 0;
bool g_done = false;

struct Registration {
    long id;
    const char *name;
    int (*init)(const char *name, VEXA_SCHED_BACKEND *entry);
    const char *init_name;
};

}  // namespace

int VEXASchedBackendInit() {
    static constexpr const char *kModule = "sched_backend_init";
    if (g_done) return 0;
    static const Registration kRegistrations[] = {
        {kVexaSchedBackendSchedule, "vexaschedule", VEXASchedVexaScheduleInit, "vexaschedule_init"},
        {kVexaSchedBackendAutoPower, "vexaautopower", VEXASchedVexaAutoPowerInit, "vexaautopower_init"},
    };
    // Array order fixes the registry index: the first row lands in slot 0, the second in slot 1.
    for (const Registration &r : kRegistrations) {
        if (g_count >= kVexaSchedMaxBackends) {
            VLOG_ERR("Too many backends");
            return -1;
        }
        VEXA_SCHED_BACKEND &entry = g_backends[static_cast<size_t>(g_count)];
        // Clears what an earlier failed attempt may have left in the slot, so an operation the
        // init does not set stays null.
        entry = VEXA_SCHED_BACKEND{};
        entry.id = r.id;
        if (r.init(r.name, &entry) != 0) {
            VLOG_ERR("Backend init failed on backends %s.", r.init_name);
            // g_done is still false here, so the next call starts again from slot 0 and runs every
            // init anew.
            g_count = 0;
            return -1;
        }
        ++g_count;
    }
    g_done = true;
    return 0;
}

int VEXASchedBackendCount() { return g_done ? g_count : 0; }

VEXA_SCHED_BACKEND *VEXASchedBackendIn(int index) {
    if (!g_done || index < 0 || index >= g_count) return nullptr;
    return &g_backends[static_cast<size_t>(index)];
}

VEXA_SCHED_BACKEND *VEXASchedBackendFind(long id) {
    for (int i = 0; i < VEXASchedBackendCount(); ++i)
        if (g_backends[static_cast<size_t>(i)].id == id) return &g_backends[static_cast<size_t>(i)];
    return nullptr;
}

namespace vexa_sched {

// The comment is emptied before the command runs, so the buffer needs at least one byte even when
// no number follows.
void RunCommand(const char *cmd, int *status, char *comment, int comment_size) {
    comment[0] = '\0';
    const int r = std::system(cmd);
    // Four bytes hold three digits and the terminator, enough for the largest exit status, 255.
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

int StoreAndSync(const BackendStore &store, long id, const VEXA_SCHED_TASK *task, const char *sync_failed) {
    const char *const kModule = store.module;  // the lines are the backend's own
    const int written = store.write(id, task);
    if (written < 0) {
        VLOG_ERR("set task failed. [%ld] %s", id, VLIBCErrFormat().c_str());
        return -1;
    }
    // A delete that removed nothing leaves the running system as it is, so the sync is skipped.
    if (task == nullptr && written == 0) return 0;
    if (store.sync() != 0) {
        VLOG_ERR("%s %s", sync_failed, VLIBCErrFormat().c_str());
        return -1;
    }
    // A failed sync returns -1 above although the write has already been made; the stored change
    // is not undone here.
    return task == nullptr ? 1 : 0;
}

}  // namespace vexa_sched
