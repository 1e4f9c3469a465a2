/*
 * Finds the first gap in the ids of the stored tasks by copying them into an array, sorting it and
 * comparing neighbours. The id is only computed, not reserved: until a task is stored with it,
 * another call gives the same one.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "sched/backends/vexaschedule.h"
#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "vexaschedule_next_free_id";

// Memory from calloc must go back through free, not the delete[] that unique_ptr would use by
// default.
struct Free {
    void operator()(long *p) const { std::free(p); }
};
}  // namespace

int VEXASchedNextFreeId(long *id) {
    if (id == nullptr) {
        SCHED_BAD_ARG("NULL != pId");
        return -1;
    }
    VEXA_SCHED_TASK *tasks = nullptr;
    const int count = VEXASchedVexaScheduleList(&tasks, nullptr);
    if (count < 0) return -1;
    if (count == 0) {
        *id = 1;
        return 0;
    }
    std::unique_ptr<long[], Free> ids(
        static_cast<long *>(std::calloc(static_cast<size_t>(count), sizeof(long))));
    if (!ids) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Alloc id slot failed. num:[%d] %s", count, SCHED_ERR);
        VEXASchedTaskListFree(&tasks);
        return -1;
    }
    int n = 0;
    // The count bounds the copy, so a longer list can't overrun the array.
    for (const VEXA_SCHED_TASK *t = tasks; t != nullptr && n < count; t = t->next) ids[n++] = t->id;
    VEXASchedTaskListFree(&tasks);
    std::sort(ids.get(), ids.get() + n);
    // {} -> 1, {2, 3} -> 1, {1, 2, 5} -> 3, {1, 2, 3} -> 4
    if (ids[0] > 1) {
        *id = 1;
        return 0;
    }
    // Equal neighbours are no gap. For {1, 2, 5} the pair 2 and 5 gives 3; without a gap the loop
    // falls through to the highest id plus one.
    for (int i = 0; i + 1 < n; ++i) {
        if (ids[i + 1] > ids[i] + 1) {
            *id = ids[i] + 1;
            return 0;
        }
    }
    *id = ids[n - 1] + 1;
    return 0;
}
