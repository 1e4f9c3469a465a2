// What the backends share: the "write the store, then sync" end of create, edit and delete.
#include "sched/sched_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "tests/sched/sched_appliance.h"

namespace {

// A backend whose two steps return what a case asks and count their calls.
struct FakeSteps {
    // FakeWrite and FakeSync return these two as they stand. A case sets them before the call and
    // reads the counters and the recorded arguments after it.
    int write_result = 0;
    int sync_result = 0;
    int writes = 0;
    int syncs = 0;
    long written_id = 0;
    const VEXA_SCHED_TASK *written_task = nullptr;
};
// BackendStore takes plain functions with no context argument, so the fakes share their state with
// the tests through this global.
FakeSteps g_fake;

// Keeps the task pointer without reading it, so a test can check that null (a delete) arrives as
// null. The last error is set for a negative result alone; 0, nothing to do, leaves the record as
// it was.
int FakeWrite(long id, const VEXA_SCHED_TASK *task) {
    ++g_fake.writes;
    g_fake.written_id = id;
    g_fake.written_task = task;
    if (g_fake.write_result < 0) VLIBCErrSet(vlibc::kErrWrite, "fake_store", 7);
    return g_fake.write_result;
}

// Unlike the write step, where a positive result means success, any result but 0 counts as a
// failure here.
int FakeSync() {
    ++g_fake.syncs;
    if (g_fake.sync_result != 0) VLIBCErrSet(vlibc::kErrChild, "fake_sync", 9);
    return g_fake.sync_result;
}

constexpr vexa_sched::BackendStore kFake{"fake_backend", FakeWrite, FakeSync};

TEST(StoreAndSync, ReturnsTheOperationsResultAndSyncsOnlyAfterAWrite) {
    struct Case {
        const char *what;
        bool remove;  // delete (null task) rather than create or edit
        int write;
        int sync;
        int want;
        int want_syncs;
    };
    // A write result of 0 is where the two operations part: with a task the sync still runs (one
    // sync), with a null task it is skipped (none). A successful write of 1 comes back as 0 for a
    // task but as 1 for a removal.
    const Case cases[] = {
        {"write: stored", false, 1, 0, 0, 1},
        {"write: nothing to do still syncs", false, 0, 0, 0, 1},
        {"write: the store fails", false, -1, 0, -1, 0},
        {"write: the sync fails", false, 1, -1, -1, 1},
        {"remove: removed", true, 1, 0, 1, 1},
        {"remove: nothing to remove", true, 0, 0, 0, 0},
        {"remove: the store fails", true, -1, 0, -1, 0},
        {"remove: the sync fails", true, 1, -1, -1, 1},
    };
    const std::unique_ptr<VEXA_SCHED_TASK, vlibc::FreeDeleter> task(
        static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK))));
    ASSERT_TRUE(task);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from zero in each row, so the counts below belong to one StoreAndSync call.
        g_fake = FakeSteps{};
        g_fake.write_result = c.write;
        g_fake.sync_result = c.sync;
        const VEXA_SCHED_TASK *given = c.remove ? nullptr : task.get();
        EXPECT_EQ(vexa_sched::StoreAndSync(kFake, 42, given, "sync fake failed."), c.want);
        EXPECT_EQ(g_fake.writes, 1);
        EXPECT_EQ(g_fake.written_id, 42);
        EXPECT_EQ(g_fake.written_task, given);
        EXPECT_EQ(g_fake.syncs, c.want_syncs);
    }
}

// The failure lines carry the backend's module and the last-error record the step left.
class StoreAndSyncLogTest : public sched_test::SchedApplianceTest {};

TEST_F(StoreAndSyncLogTest, FailuresAreLoggedUnderTheBackendsModule) {
    Inside([] {
        g_fake = FakeSteps{};
        g_fake.write_result = -1;
        (void)vexa_sched::StoreAndSync(kFake, 42, nullptr, "sync fake failed.");
        // The write now passes, so the second call reaches the sync step and fails there.
        g_fake.write_result = 1;
        g_fake.sync_result = -1;
        (void)vexa_sched::StoreAndSync(kFake, 43, nullptr, "sync fake failed.");
        return 0;
    });
    // The 7 is the line number FakeWrite passed to VLIBCErrSet. The task id 42 stands in this
    // line, while the sync line carries the caller's message without an id.
    EXPECT_TRUE(MessageMatching(R"(fake_backend:\d+ set task failed\. \[42\] \[0x0B00 fake_store:7\])"));
    EXPECT_TRUE(MessageMatching(R"(fake_backend:\d+ sync fake failed\. \[0x2A00 fake_sync:9\])"));
}

}  // namespace
