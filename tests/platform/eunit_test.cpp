/*
 * Checks how VEXAEunitNameGetIn builds the name of an expansion unit: it looks up the model under
 * the unit's number in an info file, drops the maker's name in front and appends a dash and the
 * number. Both tests write their own info file in a temporary directory, so nothing from the
 * running system is read. One covers the model texts, the other the buffer, the arguments and a
 * missing file.
 */
#include "platform/eunit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "corelib/err.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(EunitNameGet, ModelWithoutTheMakerAndTheUnitNumber) {
    vos_test::ScopedTempDir dir;
    const std::string path = dir.Join("eunit.info");
    ASSERT_TRUE(vos_test::WriteTextFile(path,
                                        "eunit1_model=\"VEXA DX517\"\n"
                                        "eunit2_model=RX410\n"
                                        "eunit3_model=\"VEXA  \tRX1217 sas\"\n"
                                        "eunit4_model=\"VEXADX5\"\n"
                                        "eunit5_model=\"VEXA\"\n"
                                        "eunit6_model=\"VEXA \"\n"
                                        "eunit7_model=\"\"\n"
                                        "eunit12_model=\"VEXA DX1215\"\n"));
    struct Case {
        unsigned unit;
        int result;
        std::string name;
        int code;  // last error on failure
    };
    // Unit 3 traced: "VEXA" and the two blanks and tab after it go, the blank inside "RX1217 sas"
    // stays, and "-3" is added. Unit 12 has its own entry and must not be answered from that of
    // unit 1.
    const Case cases[] = {
        {1, 0, "DX517-1", 0},
        {2, 0, "RX410-2", 0},       // no maker's name
        {3, 0, "RX1217 sas-3", 0},  // every blank after the maker's name goes
        {4, 0, "VEXADX5-4", 0},     // not the maker's name as a word
        {12, 0, "DX1215-12", 0},
        {5, -1, "", vlibc::kErrNotFound},  // only the maker's name
        {6, -1, "", vlibc::kErrNotFound},
        {7, -1, "", vlibc::kErrNotFound},  // empty
        {8, -1, "", vlibc::kErrNotFound},  // not recorded
        {0, -1, "", vlibc::kErrBadParam},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit));
        char buf[64];
        std::fill(std::begin(buf), std::end(buf), '\0');
        // Three cases in a row expect kErrNotFound, so a code left by the previous one must not
        // count.
        VLIBCErrSetCode(0);
        EXPECT_EQ(VEXAEunitNameGetIn(path.c_str(), c.unit, buf, sizeof buf), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf), c.name);
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.code);
        }
    }
}

TEST(EunitNameGet, BufferSizeAndFile) {
    vos_test::ScopedTempDir dir;
    const std::string path = dir.Join("eunit.info");
    ASSERT_TRUE(vos_test::WriteTextFile(path, "eunit1_model=\"VEXA DX517\"\n"));
    char buf[8];
    EXPECT_EQ(VEXAEunitNameGetIn(path.c_str(), 1, buf, 8), 0);  // "DX517-1" and its terminator
    EXPECT_STREQ(buf, "DX517-1");
    // One byte less than the seven characters and the terminator need is an error; the name is not
    // cut to fit.
    EXPECT_EQ(VEXAEunitNameGetIn(path.c_str(), 1, buf, 7), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBufferTooSmall);
    EXPECT_EQ(VEXAEunitNameGetIn(path.c_str(), 1, nullptr, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VEXAEunitNameGetIn(path.c_str(), 1, buf, 0), -1);
    // A missing file reports kErrOpen, which keeps it apart from a unit that is not recorded in a
    // readable file.
    EXPECT_EQ(VEXAEunitNameGetIn(dir.Join("missing").c_str(), 1, buf, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrOpen);
}

}  // namespace
