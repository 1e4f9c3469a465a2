// The README's table of result codes names every code 0-50 exactly once, with the message
// key the program's own table gives it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/build_tree.h"
#include "tests/support/file_fixture.h"
#include "updater/update_report.h"

namespace {

// "1, 2, 3", "27-31" -> the codes.
std::vector<int> Codes(const std::string &cell) {
    std::vector<int> out;
    std::istringstream in(cell);
    for (std::string part; std::getline(in, part, ',');) {
        int a = 0;
        int b = 0;
        char dash = 0;
        std::istringstream p(part);
        // For "27-31" this reads 27, the dash and 31, giving five codes. For "15" the dash read
        // fails, but a already holds 15 and goes in alone. Blanks after a comma are skipped by the
        // stream.
        if (p >> a >> dash >> b && dash == '-') {
            for (int c = a; c <= b; ++c) out.push_back(c);
        } else {
            out.push_back(a);
        }
    }
    return out;
}

TEST(ReadmeResultCodes, EveryCodeWithItsKey) {
    const std::string readme = vos_test::ReadTextFile(vos_test::SourcePath("README.md"));
    ASSERT_FALSE(readme.empty());
    // The rows "| 15 | `error_bkp_bootmedia` | ... |".
    const std::regex row(R"(\n\| ([0-9][0-9, -]*) \| `([a-z_]+)` \|)");
    std::map<int, std::string> keys;
    // A match begins at a newline and ends at the bar after the key, so the newline before the
    // next row is left for the next match.
    for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it) {
        for (const int code : Codes((*it)[1].str())) {
            EXPECT_TRUE(keys.emplace(code, (*it)[2].str()).second) << "code " << code << " twice";
        }
    }
    // The loop below looks up only codes under kResultCount, so a surplus README code such as
    // kResultCount itself shows up only in this size.
    EXPECT_EQ(keys.size(), static_cast<size_t>(kResultCount));
    for (int code = 0; code < kResultCount; ++code) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(keys.count(code)) << "code " << code << " is not in the README";
        EXPECT_EQ(keys[code], UpdateResultMessageKey(code));
    }
}

}  // namespace
