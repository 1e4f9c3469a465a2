/*
 * Checks that a build number is accepted only when its value is all decimal digits and fits, with
 * its terminator, in a buffer of the given size. Table rows are written to files in a temporary
 * directory, and both the result and the output variable are compared.
 */
#include "updater/running_build_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(RunningBuildNumber, DecimalValueThatFitsTheBuffer) {
    vos_test::ScopedTempDir dir;
    struct Case {
        std::optional<std::string> file;  // nullopt: no file
        int size;
        std::optional<long> build;  // nullopt: not read
    };
    const Case cases[] = {
        {"majorversion=\"4\"\nbuildnumber=\"2655\"\n", 16, 2655},
        {"buildnumber=2216\n", 16, 2216},
        {"buildnumber=\"0\"\n", 16, 0},
        {"buildnumber=\"123456789012345\"\n", 16, 123456789012345L},  // 15 digits fit 16 bytes
        {"buildnumber=\"1234567890123456\"\n", 16, std::nullopt},     // 16 do not
        {"buildnumber=\"1234567890123456\"\n", 1024, 1234567890123456L},
        {"buildnumber=\"abc\"\n", 16, std::nullopt},
        {"buildnumber=\"26x\"\n", 16, std::nullopt},
        {"buildnumber=\"-1\"\n", 16, std::nullopt},
        {"buildnumber=\"\"\n", 16, std::nullopt},
        {"majorversion=\"4\"\n", 16, std::nullopt},
        {std::nullopt, 16, std::nullopt},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? *c.file : "(no file)");
        // A new name per row keeps an earlier row's file from being found by the last row, which
        // writes none.
        const std::string path = dir.Join("VERSION" + std::to_string(i++));
        if (c.file) {
            ASSERT_TRUE(vos_test::WriteTextFile(path, *c.file));
        }
        // No row expects -7, so a failed read that still stores a number is noticed.
        long build = -7;
        EXPECT_EQ(RunningBuildNumberIn(path.c_str(), c.size, &build), c.build.has_value());
        EXPECT_EQ(build, c.build.value_or(-7));  // untouched when not read
    }
}

}  // namespace
