/*
 * Sorts a linked list of task records by one parameter. The key is resolved to a table row, the
 * node pointers are copied into a temporary array, the array is sorted, and the nodes are relinked
 * through their next fields, so no record is copied or freed. Each failure returns before a link
 * is changed and leaves the list as it was.
 */
#include <cstdlib>
#include <memory>
#include <span>
#include <utility>

#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "sched_task_list_sort";

// The array comes from calloc, so it must go back through free and not through the default
// delete[].
struct Free {
    void operator()(VEXA_SCHED_TASK **p) const { std::free(p); }
};
}  // namespace

int VEXASchedTaskListSort(VEXA_SCHED_TASK **head, const char *key, int ascending) {
    if (head == nullptr || key == nullptr) {
        SCHED_BAD_ARG(head == nullptr ? "NULL != ppHead" : "NULL != szKey");
        return -1;
    }
    if (*head == nullptr) return 0;
    const int row = vexa_sched::ParamIndex(key);
    if (row < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Unknown sort key [%s]", key);
        return -1;
    }
    int count = 0;
    for (VEXA_SCHED_TASK *t = *head; t != nullptr; t = t->next) ++count;
    std::unique_ptr<VEXA_SCHED_TASK *[], Free> array(
        static_cast<VEXA_SCHED_TASK **>(std::calloc(static_cast<size_t>(count), sizeof(VEXA_SCHED_TASK *))));
    if (!array) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("calloc [%d] failed. %m", count);
        return -1;
    }
    std::span<VEXA_SCHED_TASK *> tasks(array.get(), static_cast<size_t>(count));
    size_t at = 0;
    for (VEXA_SCHED_TASK *t = *head; t != nullptr; t = t->next) tasks[at++] = t;
    // Exchange sort that swaps neighbours only when the first is greater: stable.
    for (size_t pass = 0; pass + 1 < tasks.size(); ++pass) {
        bool swapped = false;
        // Each pass moves the greatest remaining record to the end, so the next pass can stop one
        // place earlier.
        for (size_t i = 0; i + 1 < tasks.size() - pass; ++i) {
            if (vexa_sched::CompareRow(tasks[i], tasks[i + 1], row) > 0) {
                std::swap(tasks[i], tasks[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    VEXA_SCHED_TASK *list = nullptr;
    // Relink from the end so that the first record built is the list's last.
    if (ascending == 1) {
        // Sorted 1, 2, 3 is pushed to the front as 3, 2, 1 and reads 1, 2, 3.
        for (size_t i = tasks.size(); i-- > 0;) {
            tasks[i]->next = list;
            list = tasks[i];
        }
    } else {
        // Taken for every value but 1. Records that compare equal come out in reverse of their
        // former order.
        for (VEXA_SCHED_TASK *t : tasks) {
            t->next = list;
            list = t;
        }
    }
    *head = list;
    return 0;
}
