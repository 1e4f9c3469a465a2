/*
 * Fills a table of backend entries in a fixed order and answers count, index and id lookups from
 * it. Each registration supplies an init callback that completes a freshly cleared slot. The table
 * opens to readers only when the last callback has succeeded; until then the count is 0 and both
 * lookups return null, so VEXASchedBackendInit has to come first.
 */
#include <array>

#include "sched/backends/vexaautopower.h"
#include "sched/backends/vexaschedule.h"
#include "sched/sched_backend.h"
#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "sched_backend_init";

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
    if (g_done) return 0;
    static const Registration kRegistrations[] = {
        {kVexaSchedBackendSchedule, "vexaschedule", VEXASchedVexaScheduleInit, "vexaschedule_init"},
        {kVexaSchedBackendAutoPower, "vexaautopower", VEXASchedVexaAutoPowerInit, "vexaautopower_init"},
    };
    for (const Registration &r : kRegistrations) {
        if (g_count >= kVexaSchedMaxBackends) {
            VLOG_ERR("Too many backends");
            return -1;
        }
        VEXA_SCHED_BACKEND &entry = g_backends[static_cast<size_t>(g_count)];
        entry = VEXA_SCHED_BACKEND{};
        entry.id = r.id;
        if (r.init(r.name, &entry) != 0) {
            VLOG_ERR("Backend init failed on backends %s.", r.init_name);
            // Entries completed before the failure are given up too, and a later call repeats the
            // whole sequence from slot 0.
            g_count = 0;
            return -1;
        }
        ++g_count;
    }
    g_done = true;
    return 0;
}

int VEXASchedBackendCount() { return g_done ? g_count : 0; }

VEXA_SCHED_BACKEND *VEXASchedBackendAt(int index) {
    if (!g_done || index < 0 || index >= g_count) return nullptr;
    return &g_backends[static_cast<size_t>(index)];
}

VEXA_SCHED_BACKEND *VEXASchedBackendFind(long id) {
    // The count is 0 before a successful init, so the loop body never sees a half-filled table.
    for (int i = 0; i < VEXASchedBackendCount(); ++i)
        if (g_backends[static_cast<size_t>(i)].id == id) return &g_backends[static_cast<size_t>(i)];
    return nullptr;
}
