// The "vexaautopower" backend. Registered so that the registry has its fixed layout; its
// operations arrive with the power schedule, and until then a task of backend -3 finds no
// backend (a logged failure with code 0x2000).
#include "sched/backends/vexaautopower.h"

#include <cstdio>
#include <cstring>

#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "vexaautopower";
}

int VEXASchedVexaAutoPowerInit(const char *name, VEXA_SCHED_BACKEND *entry) {
    if (name == nullptr || entry == nullptr) {
        SCHED_BAD_ARG(name == nullptr ? "NULL != szName" : "NULL != pBackend");
        return -1;
    }
    if (std::strcmp(name, "vexaautopower") != 0) {
        VLOG_ERR("backend name is mismatch for vexaautopower!! [%s]", name);
        return -1;
    }
    std::snprintf(entry->name, sizeof entry->name, "%s", name);
    return 0;
}
