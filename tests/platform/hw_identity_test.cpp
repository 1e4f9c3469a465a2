/*
 * Checks how the revision and the model name are read from the first line of a text file into a
 * caller's buffer. Each table row writes its text to a file of its own in a temporary directory,
 * calls the reader on that path and compares result and string; a row without text leaves the file
 * missing. The two readers differ: the revision is trimmed and may be empty, while the model keeps
 * its line feed unless "-j" cuts it off, and an empty file is an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/hw_identity.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(HWRevisionGet, FirstLineTrimmedIntoTheBuffer) {
    vos_test::ScopedTempDir dir;
    struct Case {
        std::optional<std::string> file;  // nullopt: missing
        int size;
        int result;
        std::string revision;
    };
    // The size counts the terminator, so 4 leaves three characters: "revision3" becomes "rev", and
    // the cut is not reported, since the result is still 0.
    const Case cases[] = {
        {"r2\n", 4, 0, "r2"},
        {"r2", 4, 0, "r2"},
        {" r2\n", 4, 0, "r2"},         // three characters fit: " r2"
        {"r10\nr2\n", 4, 0, "r10"},    // the first line only
        {"revision3\n", 4, 0, "rev"},  // cut to the buffer
        {"\"r2\"\n", 8, 0, "r2"},
        {"", 4, 0, ""},  // empty: the first revision
        {"\n", 4, 0, ""},
        {std::nullopt, 4, -1, ""},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? "\"" + *c.file + "\"" : "(missing)");
        const std::string path = dir.Join("rev" + std::to_string(i++));
        if (c.file) {
            ASSERT_TRUE(vos_test::WriteTextFile(path, *c.file));
        }
        char buf[16];
        // A filled buffer shows a missing terminator or a string that was never written, which
        // matters for the rows expecting an empty revision.
        std::fill(std::begin(buf), std::end(buf), 'Z');
        ASSERT_LE(c.size, static_cast<int>(sizeof buf));
        EXPECT_EQ(VEXAHWRevisionGetIn(path.c_str(), buf, c.size), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf), c.revision);
        }
    }
}

TEST(HWRevisionGet, MissingBufferIsRefused) {
    vos_test::ScopedTempDir dir;
    const std::string path = dir.Join("rev");
    ASSERT_TRUE(vos_test::WriteTextFile(path, "r2\n"));
    char buf[4];
    EXPECT_EQ(VEXAHWRevisionGetIn(path.c_str(), nullptr, 4), -1);
    EXPECT_EQ(VEXAHWRevisionGetIn(path.c_str(), buf, 0), -1);
}

}  // namespace

namespace {

TEST(HWVersionGet, FirstLineCutAtDashJ) {
    vos_test::ScopedTempDir dir;
    struct Case {
        std::optional<std::string> file;  // nullopt: missing
        int result;
        std::string model;
    };
    // The first "-j" decides, so "QX1200-jx-j" gives "QX1200"; another dash, as in "a-b", cuts
    // nothing.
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
    // ver0 was written by the first row, so this -1 comes from the null buffer and not from a
    // missing file.
    EXPECT_EQ(VEXAHWVersionGetIn(dir.Join("ver0").c_str(), nullptr, 32), -1);
}

}  // namespace
