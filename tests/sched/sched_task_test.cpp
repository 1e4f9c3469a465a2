// The task record's lists: sorting by a parameter-table key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sched/sched_task.h"

namespace {

struct Row {
    int id;
    const char *name;
    unsigned run_hour;
    int32_t state;
};

// Builds a list in the order given.
VEXA_SCHED_TASK *Build(const std::vector<Row> &rows) {
    // tail points at the link to fill next: first head, then the next field of the last record.
    // Appending therefore needs no special case for the first row.
    VEXA_SCHED_TASK *head = nullptr, **tail = &head;
    for (const Row &r : rows) {
        // calloc leaves next null, so the list is properly ended after each append.
        auto *t = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
        t->id = r.id;
        std::snprintf(t->name, sizeof t->name, "%s", r.name);
        t->run_hour = r.run_hour;
        t->state = r.state;
        *tail = t;
        tail = &t->next;
    }
    return head;
}

// Writes the ids in list order with a comma after all but the last, such as "5,-1,3".
std::string Ids(const VEXA_SCHED_TASK *t) {
    std::string s;
    for (; t != nullptr; t = t->next) s += std::to_string(t->id) + (t->next ? "," : "");
    return s;
}

TEST(TaskListSort, SortsByTheRowsComparisonAndKeepsEqualRecordsInOrder) {
    // The names, hours and states repeat across rows, so the order among equals can be seen. Hour
    // 3 belongs to ids 5, 3 and 2, and sorting by hour must leave them in that order.
    const std::vector<Row> rows = {
        {5, "b", 3, 1}, {-1, "a", 20, 0}, {3, "B", 3, 1}, {12, "a", 7, 2}, {2, "c", 3, 0},
    };
    struct Case {
        const char *key;
        int ascending;
        const char *want;
    };
    // Id -1 sorts below 2, so ids compare as signed numbers.
    const Case cases[] = {
        {"id", 1, "-1,2,3,5,12"},       {"id", 0, "12,5,3,2,-1"},
        {"name", 1, "3,-1,12,5,2"},      // byte-wise: "B" < "a"; the two "a" keep their order
        {"run hour", 1, "5,3,2,12,-1"},  // equal hours keep their order
        {"state", 1, "-1,2,5,3,12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.ascending ? " up" : " down"));
        // Built anew for each case, so the order left by one sort is not the input of the next.
        VEXA_SCHED_TASK *head = Build(rows);
        ASSERT_EQ(VEXASchedTaskListSort(&head, c.key, c.ascending), 0);
        EXPECT_EQ(Ids(head), c.want);
        // Takes the head's address and sets it to null after freeing the records.
        VEXASchedTaskListFree(&head);
        EXPECT_EQ(head, nullptr);
    }
}

TEST(TaskListSort, RefusesUnknownKeysAndNullArguments) {
    // Ids 1 and 0 are out of order here, so a refused call that sorted anyway would be noticed.
    VEXA_SCHED_TASK *head = Build({{1, "a", 0, 1}, {0, "b", 0, 1}});
    EXPECT_EQ(VEXASchedTaskListSort(&head, "colour", 1), -1);
    EXPECT_EQ(VEXASchedTaskListSort(&head, nullptr, 1), -1);
    EXPECT_EQ(VEXASchedTaskListSort(nullptr, "id", 1), -1);
    EXPECT_EQ(Ids(head), "1,0");  // untouched
    VEXASchedTaskListFree(&head);
    // An empty list is valid and sorts to itself with result 0, unlike a null address for the
    // head, which is refused.
    VEXA_SCHED_TASK *empty = nullptr;
    EXPECT_EQ(VEXASchedTaskListSort(&empty, "id", 1), 0);
}

}  // namespace
