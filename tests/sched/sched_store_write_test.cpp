// The task store's writer inside a virtual appliance: its failures and what they log.
#include "sched/sched_store_write.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/sched/sched_appliance.h"
#include "tests/support/file_fixture.h"

namespace {

class StoreWrite : public sched_test::SchedApplianceTest {};

// Without a store, the work file is made empty; when it cannot be made, nothing is
// written, the step's line names the work file, and no store appears.
TEST_F(StoreWrite, WorkFileThatCannotBeMadeIsLoggedAndNothingWritten) {
    const std::string out = Inside([] {
        const vos_test::ChildOutcome o = vos_test::RunWithFault(
            vos_test::Fault::kCreateTemp, [] { return VEXASchedStoreWrite(5, nullptr); });
        return std::printf("%d %d", o.ran, o.result), 0;
    });
    EXPECT_EQ(out, "1 -1");
    EXPECT_TRUE(
        MessageMatching("sched_store_write:\\d+ VLIBCFileTouch \\[/tmp/scheduled_tasks\\.tmp\\.\\d+\\] "
                        "failed\\. \\[0x[0-9A-F]{4} "
                        "[a-z_]+:\\d+\\]"));
    EXPECT_FALSE(Exists("/tmp/scheduled_tasks"));
}

}  // namespace
