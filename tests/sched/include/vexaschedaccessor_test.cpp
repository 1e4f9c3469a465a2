// The task field setters and getters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "corelib/err.h"
#include "sched/include/vexaschedgetter.h"
#include "sched/include/vexaschedsetter.h"

namespace {

// Checks the field setters and getters on a bare zeroed record, made afresh for each test and
// freed after it, with no backend or store involved. Setters return 0 and change the record;
// getters return 0 and pass the value through a pointer or a sized buffer. Flags are reduced to 0
// or 1 and texts are cut to fit, but numbers go in unchecked, so a range has to be tested
// elsewhere. Null arguments give -1.
class AccessorTest : public ::testing::Test {
protected:
    void SetUp() override { t_ = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK))); }
    void TearDown() override { std::free(t_); }
    VEXA_SCHED_TASK *t_ = nullptr;
};

TEST_F(AccessorTest, FlagsAndStateStoreOneOnlyForOne) {
    for (int value : {1, 0, 2, -1}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(VEXASchedTaskSetState(t_, value), 0);
        ASSERT_EQ(VEXASchedTaskSetListable(t_, value), 0);
        // Starting at -5, a value no setter stores here, a getter that returned 0 without writing
        // would be caught.
        int state = -5, listable = -5;
        ASSERT_EQ(VEXASchedTaskGetState(&state, t_), 0);
        ASSERT_EQ(VEXASchedTaskGetListable(&listable, t_), 0);
        EXPECT_EQ(state, value == 1 ? 1 : 0);  // NotExisted cannot be set
        EXPECT_EQ(listable, value == 1 ? 1 : 0);
    }
}

TEST_F(AccessorTest, NumbersAreStoredWithoutARangeTestAndTextsAreCut) {
    ASSERT_EQ(VEXASchedTaskSetRunHour(t_, 99), 0);
    ASSERT_EQ(VEXASchedTaskSetId(t_, 70620730), 0);
    unsigned hour = 0;
    long id = 0;
    ASSERT_EQ(VEXASchedTaskGetRunHour(&hour, t_), 0);
    ASSERT_EQ(VEXASchedTaskGetId(&id, t_), 0);
    EXPECT_EQ(hour, 99u);
    EXPECT_EQ(id, 70620730);

    ASSERT_EQ(VEXASchedTaskSetWeek(t_, "0111110EXTRA"), 0);
    EXPECT_STREQ(t_->week, "0111110");  // 8-byte field
    char small[4];
    ASSERT_EQ(VEXASchedTaskGetWeek(small, sizeof small, t_), 0);
    // Three characters and the terminator fill the four bytes; the cut is silent and the getter
    // still returns 0.
    EXPECT_STREQ(small, "011");
    const std::string long_name(5000, 'n');
    ASSERT_EQ(VEXASchedTaskSetName(t_, long_name.c_str()), 0);
    // 4095 characters are kept, and the terminator makes it 4096 bytes.
    EXPECT_EQ(std::string(t_->name), long_name.substr(0, 4095));
}

TEST_F(AccessorTest, TypeSettersAndPredicates) {
    ASSERT_EQ(VEXASchedTaskSetTypeMonthly(t_), 0);
    EXPECT_EQ(VEXASchedTaskIsMonthly(t_), 1);
    EXPECT_EQ(VEXASchedTaskIsDaily(t_), 0);
    ASSERT_EQ(VEXASchedTaskSetTypeOnce(t_), 0);
    EXPECT_EQ(VEXASchedTaskIsOnce(t_), 1);
    t_->id = -1;
    EXPECT_EQ(VEXASchedTaskIsNew(t_), 1);
    t_->id = 4;
    EXPECT_EQ(VEXASchedTaskIsNew(t_), 0);
}

TEST_F(AccessorTest, NullArgumentsAndAnEmptyBufferAreRefused) {
    char buf[8];
    int flag = 0;
    VLIBCErrSetCode(0);
    EXPECT_EQ(VEXASchedTaskSetName(nullptr, "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VEXASchedTaskSetName(t_, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskGetName(nullptr, 8, t_), -1);
    // A size of 0 leaves no room even for the terminator, so it is refused and not treated as a
    // cut to nothing.
    EXPECT_EQ(VEXASchedTaskGetName(buf, 0, t_), -1);
    EXPECT_EQ(VEXASchedTaskGetName(buf, 8, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskGetListable(nullptr, t_), -1);
    EXPECT_EQ(VEXASchedTaskGetListable(&flag, nullptr), -1);
    EXPECT_EQ(VEXASchedTaskSetTypeDaily(nullptr), -1);
    // The predicate has three results. Used directly as a condition, the -1 for a null task would
    // count as true, so callers should compare with 1.
    EXPECT_EQ(VEXASchedTaskIsNew(nullptr), -1);
}

}  // namespace
