// Dates and next trigger times at a fixed local time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "corelib/err.h"
#include "sched/sched_date.h"
#include "sched/sched_task.h"

namespace {

// Runs the date code in UTC against a clock the test sets. The fixed clock outlives a call, so it
// is set before the trigger time is computed and given back in TearDown.
class NextTriggerTest : public ::testing::Test {
protected:
    // tzset must follow setenv so that the C library takes up the new zone; mktime in At then
    // reads its text as UTC.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // A null pointer returns the date code to the system clock, so a time fixed by one test does
    // not reach the next.
    void TearDown() override { VEXASchedDateSetClock(nullptr); }

    // Fixes the clock at a local "YYYY-MM-DD HH:MM".
    static void At(const char *when) {
        // Zeroed first, because the text has no seconds and sscanf fills just five fields.
        struct tm tm {};
        ASSERT_EQ(std::sscanf(when, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                              &tm.tm_min),
                  5);
        // struct tm counts years from 1900 and months from 0, so 2026-03-10 becomes year 126,
        // month 2, day 10.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        // A negative value leaves it to mktime to work out whether daylight saving applies.
        tm.tm_isdst = -1;
        const time_t t = std::mktime(&tm);
        VEXASchedDateSetClock(&t);
    }
};

// One row is a clock time, a schedule and the trigger text expected from the two.
struct Case {
    const char *what;
    const char *now;
    int32_t type;
    // Seven flags, Sunday first: "0000010" has its 1 at index 5, which is Friday.
    const char *week;
    // Read by the monthly, once and yearly rows; the daily and weekly rows leave it at zeros.
    unsigned start[3];  // year, month, day
    // With run time 8:15, repeat 4 and last 17 the runs of a day are 8:15, 12:15 and 16:15; 20:15
    // would lie past hour 17. A repeat of 0 means one run a day.
    unsigned run_hour, run_min, repeat, last;
    // Compared as text, so it shows whether a date was normalised. "N/A" stands for a task with no
    // run left.
    const char *want;
};

TEST_F(NextTriggerTest, Examples) {
    // A run due at this very minute counts as past: daily at 08:00, asked at 08:00, gives the next
    // day. Days a month lacks roll over in the current month and in the yearly case: April 31
    // gives May 1, and February 29 in 2027 gives March 1. A monthly start still in the future is
    // printed as it was given, hence "2026-04-31". A weekly task with no day set still gets a
    // date, eight days after the Friday asked about.
    const Case cases[] = {
        {"daily before its time",
         "2026-03-10 07:59",
         VEXA_SCHED_TYPE_DAILY,
         "1111111",
         {0, 0, 0},
         8,
         0,
         0,
         0,
         "2026-03-10 08:00"},
        {"daily at its time",
         "2026-03-10 08:00",
         VEXA_SCHED_TYPE_DAILY,
         "1111111",
         {0, 0, 0},
         8,
         0,
         0,
         0,
         "2026-03-11 08:00"},
        {"repeat hours, between runs",
         "2026-03-10 12:20",
         VEXA_SCHED_TYPE_DAILY,
         "1111111",
         {0, 0, 0},
         8,
         15,
         4,
         17,
         "2026-03-10 16:15"},
        {"repeat hours, at the last run",
         "2026-03-10 16:15",
         VEXA_SCHED_TYPE_DAILY,
         "1111111",
         {0, 0, 0},
         8,
         15,
         4,
         17,
         "2026-03-11 08:15"},
        {"daily across a month end",
         "2026-02-28 23:00",
         VEXA_SCHED_TYPE_DAILY,
         "1111111",
         {0, 0, 0},
         1,
         0,
         0,
         0,
         "2026-03-01 01:00"},
        // 2026-03-13 is a Friday.
        {"Friday only, after the run",
         "2026-03-13 10:00",
         VEXA_SCHED_TYPE_WEEKLY,
         "0000010",
         {0, 0, 0},
         9,
         0,
         0,
         0,
         "2026-03-20 09:00"},
        {"Friday only, before the run",
         "2026-03-13 08:00",
         VEXA_SCHED_TYPE_WEEKLY,
         "0000010",
         {0, 0, 0},
         9,
         0,
         0,
         0,
         "2026-03-13 09:00"},
        {"Friday only, on a Tuesday",
         "2026-03-10 10:00",
         VEXA_SCHED_TYPE_WEEKLY,
         "0000010",
         {0, 0, 0},
         9,
         0,
         0,
         0,
         "2026-03-13 09:00"},
        {"weekly with no day",
         "2026-03-13 10:00",
         VEXA_SCHED_TYPE_WEEKLY,
         "0000000",
         {0, 0, 0},
         9,
         0,
         0,
         0,
         "2026-03-21 09:00"},
        {"monthly day 31 in April",
         "2026-04-05 10:00",
         VEXA_SCHED_TYPE_MONTHLY,
         "1111111",
         {2026, 1, 31},
         6,
         30,
         0,
         0,
         "2026-05-01 06:30"},
        {"monthly on its day, after the run",
         "2026-04-15 10:00",
         VEXA_SCHED_TYPE_MONTHLY,
         "1111111",
         {2026, 1, 15},
         6,
         30,
         0,
         0,
         "2026-05-15 06:30"},
        {"monthly in December rolls the year",
         "2026-12-20 10:00",
         VEXA_SCHED_TYPE_MONTHLY,
         "1111111",
         {2026, 1, 15},
         6,
         30,
         0,
         0,
         "2027-01-15 06:30"},
        {"monthly starting in the future, unnormalised",
         "2026-03-10 10:00",
         VEXA_SCHED_TYPE_MONTHLY,
         "1111111",
         {2026, 4, 31},
         6,
         30,
         0,
         0,
         "2026-04-31 06:30"},
        {"once after its start",
         "2026-03-10 10:00",
         VEXA_SCHED_TYPE_ONCE,
         "1111111",
         {2026, 3, 9},
         6,
         30,
         0,
         0,
         "N/A"},
        {"once on its day after the run",
         "2026-03-10 10:00",
         VEXA_SCHED_TYPE_ONCE,
         "1111111",
         {2026, 3, 10},
         6,
         30,
         0,
         0,
         "N/A"},
        {"once on its day before the run",
         "2026-03-10 05:00",
         VEXA_SCHED_TYPE_ONCE,
         "1111111",
         {2026, 3, 10},
         6,
         30,
         0,
         0,
         "2026-03-10 06:30"},
        {"once in the future",
         "2026-03-10 10:00",
         VEXA_SCHED_TYPE_ONCE,
         "1111111",
         {2026, 7, 1},
         6,
         30,
         0,
         0,
         "2026-07-01 06:30"},
        {"yearly Feb 29",
         "2026-03-01 10:00",
         VEXA_SCHED_TYPE_YEARLY,
         "1111111",
         {2012, 2, 29},
         0,
         5,
         0,
         0,
         "2027-03-01 00:05"},
        {"yearly later this year",
         "2026-03-01 10:00",
         VEXA_SCHED_TYPE_YEARLY,
         "1111111",
         {2012, 7, 4},
         12,
         0,
         0,
         0,
         "2026-07-04 12:00"},
        {"yearly on its day after the run",
         "2026-07-04 13:00",
         VEXA_SCHED_TYPE_YEARLY,
         "1111111",
         {2012, 7, 4},
         12,
         0,
         0,
         0,
         "2027-07-04 12:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The clock has to be fixed before VEXASchedTaskNextTrigger, which works out the answer
        // relative to it.
        At(c.now);
        // A zeroed task per row keeps an earlier row's next_trigger_time from passing for this
        // one's answer.
        auto *t = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
        t->type = c.type;
        std::snprintf(t->week, sizeof t->week, "%s", c.week);
        t->start_year = c.start[0];
        t->start_month = c.start[1];
        t->start_day = c.start[2];
        t->run_hour = c.run_hour;
        t->run_min = c.run_min;
        t->repeat_hour = c.repeat;
        t->last_work_hour = c.last;
        // The result is 0 for the "N/A" rows too: having no next run is an answer, not an error.
        EXPECT_EQ(VEXASchedTaskNextTrigger(t), 0);
        EXPECT_STREQ(t->next_trigger_time, c.want);
        std::free(t);
    }
}

TEST_F(NextTriggerTest, DatesCompareByDayAndNormaliseThroughTheCalendar) {
    // The fields are year, month, day, weekday, hour and minute. April has 30 days, so day 31
    // becomes May 1; the weekday given as 0 is replaced by the real one, and the hour stays.
    VEXA_SCHED_DATE a{2026, 4, 31, 0, 23, 59};
    ASSERT_EQ(VEXASchedDateNormalize(&a), 0);
    EXPECT_EQ(a.year, 2026u);
    EXPECT_EQ(a.month, 5u);
    EXPECT_EQ(a.day, 1u);
    EXPECT_EQ(a.wday, 5u);  // a Friday
    EXPECT_EQ(a.hour, 23u);
    // Month 13 of 2026 carries into the year and becomes January 2027.
    VEXA_SCHED_DATE b{2026, 13, 1, 0, 0, 0};
    ASSERT_EQ(VEXASchedDateNormalize(&b), 0);
    EXPECT_EQ(b.year, 2027u);
    EXPECT_EQ(b.month, 1u);
    // d1 and d2 share a day but differ in weekday field (2 and 0) and hour (23 and 1), so the
    // comparison must ignore both to give 0.
    const VEXA_SCHED_DATE d1{2026, 3, 10, 2, 23, 0}, d2{2026, 3, 10, 0, 1, 0}, d3{2026, 3, 11, 0, 0, 0};
    EXPECT_EQ(VEXASchedDateCompare(&d1, &d2), 0);  // the time of day does not count
    EXPECT_EQ(VEXASchedDateCompare(&d1, &d3), -1);
    EXPECT_EQ(VEXASchedDateCompare(&d3, &d1), 1);
    // For null the result is -1, the same as for an earlier date, so the error code is what tells
    // them apart. It is cleared first so that the code read afterwards comes from this call.
    VLIBCErrSetCode(0);
    EXPECT_EQ(VEXASchedDateCompare(nullptr, &d1), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VEXASchedTaskNextTrigger(nullptr), -1);
}

TEST_F(NextTriggerTest, NowFollowsTheFixedClockAndTheSystemClockAgain) {
    At("2030-06-01 12:34");
    VEXA_SCHED_DATE now{};
    ASSERT_EQ(VEXASchedDateNow(&now), 0);
    EXPECT_EQ(now.year, 2030u);
    EXPECT_EQ(now.min, 34u);
    // Drops the fixed time; the same VEXASchedDateNow call must now give the real year rather than
    // 2030.
    VEXASchedDateSetClock(nullptr);
    ASSERT_EQ(VEXASchedDateNow(&now), 0);
    const time_t t = std::time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    // gmtime_r can stand in for local time because SetUp chose UTC. The clock is read twice, and
    // the minute may change between the readings, so the year is compared.
    EXPECT_EQ(now.year, static_cast<unsigned>(tm.tm_year + 1900));
}

}  // namespace
