/*
 * Tests the last-error record: setting all three fields, setting the code alone, which drops
 * module and line, and the macro that takes the module from kModule and the line from where it
 * stands. The formatted text is compared whole, so its layout is fixed here too.
 */
#include "corelib/err.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrRecord, SetKeepsAllThreeFieldsUntilNextFailure) {
    VLIBCErrSet(0x0900, "file_get_key_value", 120);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value");
    EXPECT_EQ(VLIBCErrGetLine(), 120);
    EXPECT_EQ(VLIBCErrFormat(), "[0x0900 file_get_key_value:120]");
    VLIBCErrSet(0x2000, "file_remove_key", 7);
    EXPECT_EQ(VLIBCErrFormat(), "[0x2000 file_remove_key:7]");
}

TEST(ErrRecord, SetCodeClearsModuleAndLine) {
    VLIBCErrSet(0x0100, "string_replace", 33);
    VLIBCErrSetCode(0x0D00);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCErrGetFile(), nullptr);
    EXPECT_EQ(VLIBCErrGetLine(), 0);
    EXPECT_EQ(VLIBCErrFormat(), "[0x0D00 (null):0]");
}

TEST(ErrRecord, MacroRecordsModuleAndCurrentLine) {
    static constexpr const char *kModule = "proc_exec";
    // Names the line of the macro just below, so the two statements must stay next to each other.
    const int line = __LINE__ + 1;
    VLIBC_SET_ERR(vlibc::kErrChild);
    EXPECT_EQ(VLIBCErrGet(), 0x2A00);
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_exec");
    EXPECT_EQ(VLIBCErrGetLine(), line);
}

}  // namespace
