// vexa-sched's --json output: the same facts as its plain output, as JSON that parses back.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/sched/sched_appliance.h"
#include "tests/tools/vexa-sched/vexa_sched_fixture.h"

namespace {

using Json = nlohmann::json;

// Runs the installed vexa-sched with --json and holds the result against its plain output or
// literal values. SetUp stores the shared tasks, giving task 3 a name with double quotes so that
// JSON escaping is exercised. SchedJson runs the program and parses its stdout, while Lines cuts
// plain output into rows that the tests compare with the parsed values one by one.
class VexaSchedJsonTest : public vexa_sched_test::VexaSchedProgramTest {
protected:
    void SetUp() override {
        VexaSchedProgramTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check
        // StoreTasks would still run.
        if (IsSkipped()) return;
        StoreTasks("Exit \"three\"");
    }

    Json SchedJson(const std::vector<std::string> &args) {
        const appliance::RunResult r = Sched(args);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_EQ(r.err, "");
        // With exceptions off, bad JSON comes back as a discarded value, which the next check
        // reports together with the raw output.
        Json j = Json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out;
        return j;
    }
    // A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
    // gives "a", "" and "b".
    static std::vector<std::string> Lines(const std::string &text) {
        std::vector<std::string> lines;
        for (size_t pos = 0, end; pos < text.size(); pos = end + 1) {
            end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(pos, end - pos));
        }
        return lines;
    }
};

TEST_F(VexaSchedJsonTest, ListHoldsTheColumnsOfThePlainList) {
    const appliance::RunResult plain = Sched({"list"});
    ASSERT_EQ(plain.exit_code, 0) << plain.Describe();
    const Json rows = SchedJson({"list", "--json"});
    ASSERT_TRUE(rows.is_array());
    const std::vector<std::string> lines = Lines(plain.out);
    // Has to stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(rows.size(), lines.size()) << rows.dump(2);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Json &r = rows[i];
        const std::string rebuilt = std::to_string(r["id"].get<int>()) + "\t" +
                                    r["backend"].get<std::string>() + "\t" + r["state"].get<std::string>() +
                                    "\t" + r["next_trigger_time"].get<std::string>() + "\t" +
                                    r["name"].get<std::string>();
        EXPECT_EQ(rebuilt, lines[i]);
    }
    EXPECT_EQ(rows[1]["name"], "Exit \"three\"");  // task 3, quoted as JSON, not cut
}

TEST_F(VexaSchedJsonTest, GetHoldsEveryFieldOfThePlainOutput) {
    // One task from each backend.
    for (const char *id : {"3", "70620730"}) {
        const appliance::RunResult plain = Sched({"get", id});
        ASSERT_EQ(plain.exit_code, 0) << plain.Describe();
        const Json fields = SchedJson({"get", "--json", id});
        ASSERT_TRUE(fields.is_object());
        const std::vector<std::string> lines = Lines(plain.out);
        EXPECT_EQ(fields.size(), lines.size());
        for (const std::string &line : lines) {
            // Cuts at the first '=', so a value may itself contain one.
            const size_t eq = line.find('=');
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            ASSERT_TRUE(fields.contains(key)) << key;
            const Json &v = fields[key];
            // Strings are compared by content because dump() would add quotes and escapes; a
            // number such as 8 is compared through its dumped text.
            EXPECT_EQ(v.is_string() ? v.get<std::string>() : v.dump(), value) << key;
        }
    }
}

TEST_F(VexaSchedJsonTest, NextGivesTheIdAndTheTriggerTime) {
    const Json j = SchedJson({"next", "3", "--json", "--now", "2026-03-10 07:59"});
    EXPECT_EQ(j, Json({{"id", 3}, {"next_trigger_time", "2026-03-10 08:00"}}));
    // Task 2 is over, so the field holds the string "N/A" rather than being null or left out.
    EXPECT_EQ(SchedJson({"next", "--json", "2"})["next_trigger_time"], "N/A");
}

TEST_F(VexaSchedJsonTest, RunHasNoJsonAndMissingTasksStayErrors) {
    appliance::RunResult r = Sched({"run", "3", "--json"});
    EXPECT_EQ(r.exit_code, 2) << r.Describe();
    EXPECT_EQ(r.out, "");
    r = Sched({"get", "9", "--json"});
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(r.err, "vexa-sched: task 9 does not exist\n");
    EXPECT_EQ(r.out, "");
}

}  // namespace
