// Task record <-> string hash: the parameter table's keys, defaults and conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "corelib/err.h"
#include "sched/sched_task.h"
#include "sched/sched_task_hash.h"

namespace {

// Lets unique_ptr release a hash with the library's own free function.
struct HashFree {
    void operator()(VLIBSzHash *h) const { VLIBCSzHashFree(h); }
};
// Matches the calloc in ZeroTask.
struct TaskFree {
    void operator()(VEXA_SCHED_TASK *t) const { std::free(t); }
};
using Task = std::unique_ptr<VEXA_SCHED_TASK, TaskFree>;

// All fields start at zero, so a non-zero value after a conversion was put there by the conversion
// or by the test.
Task ZeroTask() { return Task(static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)))); }

class TaskHashTest : public ::testing::Test {
protected:
    // A store section with only the required keys ("cmd" holds "echo hi" in Base64).
    void SetUp() override {
        hash_ = VLIBCSzHashAlloc(1024);
        Set("id", "7");
        Set("name", "Nightly");
        Set("run hour", "8");
        Set("run min", "30");
        Set("app", "VEXA.WUI.Backup");
        Set("app name", "#backup:app_name#");
        Set("action", "#backup:run#");
        Set("cmd", "ZWNobyBoaQ==");
        Set("state", "enabled");
        Set("type", "weekly");
    }
    void TearDown() override { VLIBCSzHashFree(hash_); }
    // The library takes the address of the pointer and may therefore change hash_ itself; a copy
    // of hash_ taken before a Set should not be used after it.
    void Set(const char *key, const char *value) { ASSERT_GE(VLIBCSzHashSetValue(&hash_, key, value), 0); }
    // Turns a missing key into a marker text, since a std::string must not be built from a null
    // pointer. The marker is also what a test compares with to see that a key is absent.
    std::string Get(const VLIBSzHash *h, const char *key) {
        const char *v = VLIBCSzHashGetValue(h, key);
        return v ? v : "(missing)";
    }

    VLIBSzHash *hash_ = nullptr;
};

TEST_F(TaskHashTest, MissingOptionalKeysTakeTheTableDefaults) {
    Task t = ZeroTask();
    // The keys SetUp leaves out are no error: the conversion returns 0 and fills their fields from
    // the table.
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    EXPECT_EQ(t->id, 7);
    EXPECT_STREQ(t->name, "Nightly");
    EXPECT_EQ(t->run_hour, 8u);
    EXPECT_EQ(t->run_min, 30u);
    EXPECT_STREQ(t->cmd, "echo hi");
    EXPECT_EQ(t->state, VEXA_SCHED_STATE_ENABLED);
    EXPECT_EQ(t->type, VEXA_SCHED_TYPE_WEEKLY);
    EXPECT_EQ(t->start_year, 2012u);  // a section without "start year" reads as 2012
    EXPECT_EQ(t->start_month, 1u);
    EXPECT_EQ(t->start_day, 1u);
    EXPECT_STREQ(t->week, "1111111");
    EXPECT_STREQ(t->edit_dialog, "VEXA.WUI.TaskScheduler.EditDialog");
    EXPECT_EQ(t->can_edit_owner, 1);
    EXPECT_EQ(t->can_run_app_same_time, 1);
    EXPECT_EQ(t->can_run_task_same_time, 0);
    EXPECT_EQ(t->simple_edit_form, 0);
    EXPECT_EQ(t->backend, 0);  // not a stored key: left as it was
}

TEST_F(TaskHashTest, EveryRequiredKeyIsRequired) {
    for (const char *key :
         {"id", "run hour", "run min", "name", "app", "app name", "action", "cmd", "state", "type"}) {
        SCOPED_TRACE(key);
        // Copied into a string before the removal, as the hash's own text for the key cannot be
        // relied on once the key is gone.
        const std::string value = Get(hash_, key);
        ASSERT_NE(VLIBCSzHashRemoveKey(hash_, key), nullptr);
        Task t = ZeroTask();
        // Cleared so that kErrNotFound can only come from the conversion below, not from an
        // earlier round.
        VLIBCErrSetCode(0);
        EXPECT_EQ(VEXASchedTaskFromHash(t.get(), hash_), -1);
        EXPECT_EQ(VLIBCErrGet(), vlibc::kErrNotFound);
        // Put back before the next round, so that exactly one required key is missing at a time.
        Set(key, value.c_str());
    }
}

TEST_F(TaskHashTest, NumbersAreParsedByTheirRowsRule) {
    struct Case {
        const char *key, *value;
        int result;
    };
    // Signed rows read like atol; unsigned rows refuse anything after the number.
    const Case cases[] = {
        {"listable", "3x", 0}, {"start day", "3x", -1}, {"run min", "5 ", -1},
        {"owner", "1024", 0},  {"id", "12abc", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::string old = Get(hash_, c.key);
        Set(c.key, c.value);
        Task t = ZeroTask();
        // The rows that must fail are told apart from a missing key by the code: a present but
        // malformed number gives kErrBadFormat.
        VLIBCErrSetCode(0);
        EXPECT_EQ(VEXASchedTaskFromHash(t.get(), hash_), c.result);
        if (c.result < 0) {
            EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadFormat);
        }
        // "listable", "start day" and "owner" are not in SetUp's section and are taken out again,
        // while "id" and "run min" get their old text back. Otherwise a refused value would fail
        // the rows after it.
        if (old == "(missing)")
            VLIBCSzHashRemoveKey(hash_, c.key);
        else
            Set(c.key, old.c_str());
    }
    // The loop checked results alone; this checks the values kept from the leading digits, 3 from
    // "3x" and 12 from "12abc".
    Set("listable", "3x");
    Set("id", "12abc");
    Task t = ZeroTask();
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    EXPECT_EQ(t->listable, 3);
    EXPECT_EQ(t->id, 12);
}

TEST_F(TaskHashTest, AnUnknownEnumerationNameLeavesTheFieldAlone) {
    Set("state", "paused");
    Set("type", "hourly");
    Task t = ZeroTask();
    // Both fields start with values that differ from the ones in SetUp's section, so any write to
    // them would show. The conversion still returns 0: an unknown name is not a failure.
    t->state = VEXA_SCHED_STATE_NOT_EXISTED;
    t->type = VEXA_SCHED_TYPE_YEARLY;
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    EXPECT_EQ(t->state, VEXA_SCHED_STATE_NOT_EXISTED);
    EXPECT_EQ(t->type, VEXA_SCHED_TYPE_YEARLY);
    Set("state", "Enabled");  // names are case-sensitive
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    EXPECT_EQ(t->state, VEXA_SCHED_STATE_NOT_EXISTED);
}

TEST_F(TaskHashTest, BrokenBase64CommandIsRefused) {
    // The first text has 9 characters, not a multiple of four; the second has 8, but "!" is not in
    // the Base64 alphabet.
    for (const char *bad : {"ZWNobyBoa", "ZWNo!yBo"}) {
        Set("cmd", bad);
        Task t = ZeroTask();
        EXPECT_EQ(VEXASchedTaskFromHash(t.get(), hash_), -1) << bad;
    }
}

TEST_F(TaskHashTest, ToHashWritesEveryStoredKeyInItsStoreForm) {
    Task t = ZeroTask();
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    std::snprintf(t->cmd, sizeof t->cmd, "%s", "/usr/bin/backup --all\n/usr/bin/notify");
    std::snprintf(t->name, sizeof t->name, "%s", "two\nlines");
    // Above 2,147,483,647, the largest signed 32-bit number, so it comes out right only if the row
    // is written as unsigned.
    t->owner = 4000000000u;
    // A value other than 0, though the key must still be absent from the hash below.
    t->backend = -2;
    std::unique_ptr<VLIBSzHash, HashFree> out(VLIBCSzHashAlloc(1024));
    // VEXASchedTaskToHash may change the pointer it is given, so the unique_ptr lets go of the
    // hash for the call and takes back whatever h holds afterwards.
    VLIBSzHash *h = out.release();
    ASSERT_EQ(VEXASchedTaskToHash(&h, t.get()), 0);
    out.reset(h);
    EXPECT_EQ(out->used, 29);  // every row but "backend" and "next trigger time"
    EXPECT_EQ(Get(h, "backend"), "(missing)");
    EXPECT_EQ(Get(h, "next trigger time"), "(missing)");
    EXPECT_EQ(Get(h, "id"), "7");
    EXPECT_EQ(Get(h, "owner"), "4000000000");
    EXPECT_EQ(Get(h, "state"), "enabled");
    EXPECT_EQ(Get(h, "type"), "weekly");
    EXPECT_EQ(Get(h, "name"), "two lines");  // a newline is stored as a space
    // The command is encoded before the newline rule, so it keeps its newline.
    EXPECT_EQ(Get(h, "cmd"), "L3Vzci9iaW4vYmFja3VwIC0tYWxsCi91c3IvYmluL25vdGlmeQ==");

    // An enumeration value without a name writes nothing for its key.
    t->state = 9;
    // h still holds "enabled" from the first call, so the missing key below also shows that the
    // old value does not linger.
    ASSERT_EQ(VEXASchedTaskToHash(&h, t.get()), 0);
    // Must come before the reset: out may still hold the same pointer as h, and resetting it to
    // that pointer would free the hash just filled.
    out.release();
    out.reset(h);
    EXPECT_EQ(Get(h, "state"), "(missing)");
}

TEST_F(TaskHashTest, TheLongestCommandSurvivesTheRoundTrip) {
    // 16,383 bytes fill the field; their Base64 text (21,844 characters) is longer than the
    // field, and is decoded whole.
    Task t = ZeroTask();
    ASSERT_EQ(VEXASchedTaskFromHash(t.get(), hash_), 0);
    std::string cmd;
    // The running number makes the text differ along its length, so a lost or repeated piece would
    // show in the comparison.
    for (int i = 0; cmd.size() < 16383; ++i) cmd += "echo " + std::to_string(i) + "; ";
    cmd.resize(16383);
    // The extra byte is the terminator: 16,383 characters and a zero take 16,384 bytes.
    std::memcpy(t->cmd, cmd.c_str(), cmd.size() + 1);
    VLIBSzHash *h = VLIBCSzHashAlloc(1024);
    ASSERT_EQ(VEXASchedTaskToHash(&h, t.get()), 0);
    // 16,383 is 5,461 groups of three bytes, each giving four characters: 21,844 with no padding.
    EXPECT_EQ(std::strlen(VLIBCSzHashGetValue(h, "cmd")), 21844u);
    Task back = ZeroTask();
    EXPECT_EQ(VEXASchedTaskFromHash(back.get(), h), 0);
    EXPECT_EQ(std::string(back->cmd), cmd);
    VLIBCSzHashFree(h);
}

TEST(TaskHashArgs, NullArgumentsAreRefused) {
    VLIBSzHash *h = VLIBCSzHashAlloc(64);
    VEXA_SCHED_TASK *t = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
    // Two kinds of null are tried on VEXASchedTaskToHash: no address at all, and a valid address
    // that holds a null hash.
    VLIBSzHash *none = nullptr;
    EXPECT_EQ(VEXASchedTaskFromHash(nullptr, h), -1);
    EXPECT_EQ(VEXASchedTaskFromHash(t, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskToHash(nullptr, t), -1);
    EXPECT_EQ(VEXASchedTaskToHash(&none, t), -1);
    VLIBCErrSetCode(0);
    EXPECT_EQ(VEXASchedTaskToHash(&h, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    std::free(t);
    VLIBCSzHashFree(h);
}

}  // namespace
