/*
 * Checks that VEXAHWVersionGetIn returns the first line of a version file up to its first "-j",
 * cut to the buffer, and fails on an empty file, a missing file or a null buffer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/hw_identity.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(HWVersionGet, FirstLineCutAtDashJ) {
    vos_test::ScopedTempDir dir;
    struct Case {
        std::optional<std::string> file;  // nullopt: missing
        int result;
        std::string model;
    };
    // "QX1200-jx-j" is cut at the earlier "-j". The "-j" on a second line has no effect. Forty
    // letters in a buffer of 32 leave 31 and the terminator, and this still counts as success.
    const Case cases[] = {
        {"VX4200-j\n", 0, "VX4200"},
        {"QX800xs-j\n", 0, "QX800xs"},
        {"QX800\n", 0, "QX800\n"},  // no "-j": the line feed stays
        {"QX1200-jx-j\n", 0, "QX1200"},
        {"a-b\nsecond-j\n", 0, "a-b\n"},
        {std::string(40, 'M') + "-j\n", 0, std::string(31, 'M')},  // cut to the buffer
        {"", -1, ""},
        {std::nullopt, -1, ""},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? "\"" + *c.file + "\"" : "(missing)");
        const std::string path = dir.Join("ver" + std::to_string(i++));
        if (c.file) {
            ASSERT_TRUE(vos_test::WriteTextFile(path, *c.file));
        }
        char buf[32];
        EXPECT_EQ(VEXAHWVersionGetIn(path.c_str(), buf, sizeof buf), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf), c.model);
        }
    }
    // "ver0" is the good file of the first case, so the null buffer is the one thing wrong here.
    EXPECT_EQ(VEXAHWVersionGetIn(dir.Join("ver0").c_str(), nullptr, 32), -1);
}

}  // namespace
