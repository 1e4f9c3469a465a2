// Reading the update's reports: the progress record and the runs of the update log.
#include "tools/vexa-update/report_read.h"

#include <gtest/gtest.h>

#include "tools/vexa-update/boot_verify.h"

namespace vexa_update {
namespace {

// Feeds literal text to the three report parsers and compares the fields they return, so it needs
// neither files nor an appliance. Progress records and checksum lists go through tables of
// accepted and refused texts. The update log is one shared sample, read once as a list of update
// runs and once for its last start, which need not be an update at all. Size checks use ASSERT
// wherever later lines index the result.
TEST(ParseProgressRecord, TakesTheLetterAndTheNumberUpToTheSecondColon) {
    struct Case {
        const char *text;
        bool valid;
        char letter;
        int value;
        // A record counts as a result when its letter is R or its number is negative: C:100 is
        // still progress, while A:-7 is the result of a run that ended in stage A.
        bool result;
        // The code is the value without its sign, so P:-16 keeps value -16 and gives code 16.
        int code;
    };
    const Case cases[] = {
        {"A:0:      ", true, 'A', 0, false, 0},
        {"A:0:        ", true, 'A', 0, false, 0},  // over a longer old record
        {"P:40:      ", true, 'P', 40, false, 0},
        {"C:100:      ", true, 'C', 100, false, 0},
        {"R:0:      ", true, 'R', 0, true, 0},
        {"P:-16:      ", true, 'P', -16, true, 16},
        {"A:-7:      6:  ", true, 'A', -7, true, 7},
        {"X:1:      ", false, 0, 0, false, 0},
        {"A:1", false, 0, 0, false, 0},
        {"A::      ", false, 0, 0, false, 0},
        {"A:-:      ", false, 0, 0, false, 0},
        {"A:1x:     ", false, 0, 0, false, 0},
        {"", false, 0, 0, false, 0},
    };
    for (const Case &c : cases) {
        const std::optional<ProgressRecord> r = ParseProgressRecord(c.text);
        ASSERT_EQ(r.has_value(), c.valid) << '"' << c.text << '"';
        // A refused text leaves the optional empty, so there is nothing to dereference and the
        // zeros in those rows are not compared.
        if (!r) continue;
        EXPECT_EQ(r->letter, c.letter) << c.text;
        EXPECT_EQ(r->value, c.value) << c.text;
        EXPECT_EQ(r->IsResult(), c.result) << c.text;
        if (r->IsResult()) {
            EXPECT_EQ(r->ResultCode(), c.code) << c.text;
        }
    }
}

// A log as the updater writes it: a boot's migration runs, a help run, a refused update, a
// completed one, one whose final lock failed after the completion line and one that is
// still running (or was ended).
constexpr const char *kLog =
    "garbage line before any run\n"
    "2026/03/01 10:00:00\tStart of the update...\n"
    "2026/03/01 10:00:01\tStart of the update...\n"
    "2026/03/02 09:00:00\tStart of the update...\n"
    "2026/03/02 09:00:01\tFailed to accomplish the update! (errno = 10)\n"
    "2026/03/02 09:10:00\tStart of the update...\n"
    "2026/03/02 09:10:01\tUpgrade from version 4.1.0.2900 to version 4.2.0.3000\n"
    "line without a tab\n"
    "2026/03/02 09:12:30\tCongratulation!! The update has been completed!!\n"
    "2026/03/03 08:00:00\tStart of the update...\n"
    "2026/03/03 08:00:02\tUpgrade from version 4.1.0.2900 to version 4.2.0.3000\n"
    "2026/03/03 08:03:00\tCongratulation!! The update has been completed!!\n"
    "2026/03/03 08:03:01\tFailed to accomplish the update! (errno = 21)\n"
    "2026/03/04 07:00:00\tStart of the update...\n"
    "2026/03/04 07:00:01\tUpgrade from version 4.1.0.2900 to version 4.2.1.3010\n";

TEST(ParseUpdateLog, GivesEachUpdateRunItsVersionsAndLastResult) {
    const std::vector<LoggedRun> runs = ParseUpdateLog(kLog);
    // The sample has six start lines but four runs: the two starts of 2026/03/01 are followed by
    // no version or outcome line. The loop below indexes want by runs.size(), so a larger count
    // has to stop the test here.
    ASSERT_EQ(runs.size(), 4u);
    struct Want {
        const char *start, *end, *from, *patch;
        // Empty for a run with neither a completion nor a failure line. When both appear the later
        // one counts, so the run of 2026/03/03 has 21 and not 0, and its end is the time of that
        // failure line.
        std::optional<int> result;
    };
    const Want want[] = {
        {"2026/03/02 09:00:00", "2026/03/02 09:00:01", "", "", 10},
        {"2026/03/02 09:10:00", "2026/03/02 09:12:30", "4.1.0.2900", "4.2.0.3000", 0},
        {"2026/03/03 08:00:00", "2026/03/03 08:03:01", "4.1.0.2900", "4.2.0.3000", 21},
        {"2026/03/04 07:00:00", "2026/03/04 07:00:01", "4.1.0.2900", "4.2.1.3010", std::nullopt},
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].start, want[i].start) << i;
        EXPECT_EQ(runs[i].end, want[i].end) << i;
        EXPECT_EQ(runs[i].from_version, want[i].from) << i;
        EXPECT_EQ(runs[i].patch_version, want[i].patch) << i;
        EXPECT_EQ(runs[i].result, want[i].result) << i;
    }
}

TEST(ParseUpdateLog, LastInvocationIsTheLastStartWhateverItDid) {
    // The added start has nothing after it, so the last invocation and the last update run are now
    // different entries.
    const std::string log = std::string(kLog) + "2026/03/05 06:00:00\tStart of the update...\n";
    const std::optional<LoggedRun> last = LastInvocation(log);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->start, "2026/03/05 06:00:00");
    EXPECT_EQ(last->last_message, "Start of the update...");
    EXPECT_EQ(ParseUpdateLog(log).size(), 4u);  // a run that did nothing is no update
    EXPECT_FALSE(LastInvocation("").has_value());
    EXPECT_TRUE(ParseUpdateLog("no tab here\n").empty());
}

TEST(ParseChecksumList, ReadsRecordsUpToTheTrailerAndRefusesOtherLines) {
    struct Case {
        const char *text;
        size_t records;  // when valid
        bool valid;
    };
    // A line beginning with # is accepted only as the Vexacksum trailer, with or without a blank
    // after the #. Reading stops there, so the text after it cannot spoil the list. An empty line
    // or a record of four fields refuses the whole list.
    const Case cases[] = {
        {"1234 3 a 5 294\n", 1, true},
        {"1234\t3  a\t5 294\n99 4 b 8 100", 2, true},
        {"1234 3 a 5 294\n# Vexacksum 3 5 294\nnot read\n", 1, true},
        {"1234 3 a 5 294\n#Vexacksum 3 5 294\n", 1, true},
        {"1234 3 a 5 294\n\n", 0, false},
        {"# other comment\n", 0, false},
        {"1234 3 a 5\n", 0, false},
    };
    for (const Case &c : cases) {
        // Fresh for each row, so that neither records nor an error text of an earlier row can
        // satisfy the checks.
        std::vector<ListRecord> records;
        std::string error;
        EXPECT_EQ(ParseChecksumList(c.text, &records, &error), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(records.size(), c.records) << c.text;
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    std::vector<ListRecord> records;
    std::string error;
    // Fields stay text in the order crc, size, name, key, sum; a crc such as c1 would not survive
    // being read as a decimal number.
    ASSERT_TRUE(ParseChecksumList("c1 10 zImage 12 400\n", &records, &error));
    EXPECT_EQ(records[0].crc, "c1");
    EXPECT_EQ(records[0].size, "10");
    EXPECT_EQ(records[0].name, "zImage");
    EXPECT_EQ(records[0].key, "12");
    EXPECT_EQ(records[0].sum, "400");
}

}  // namespace
}  // namespace vexa_update
