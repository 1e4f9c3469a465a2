/*
 * Feeds names to VEXADiskPathParse and checks the split into kind, unit and number. The first test
 * walks a table in which 1 means one disk name and 0 means other text; the second passes null for
 * the arguments in turn and expects -1. A leading /dev/ makes no difference to the outcome.
 */
#include "platform/disk_path.h"

#include <gtest/gtest.h>

#include <string>

#include "corelib/err.h"

namespace {

TEST(DiskPathParse, NamesOfEveryKind) {
    struct Case {
        const char *path;
        int result;
        int kind;
        unsigned unit;
        unsigned number;
    };
    // Letters count like spreadsheet columns, from a = 1: "ab" is 1 * 26 + 2 = 28 and "zzz" is 26
    // * 676 + 26 * 26 + 26 = 18278. Only expansion units have a unit other than 0. Their two
    // numbers start at 1; a leading zero in the unit is refused, and 9999 passes where 10000 does
    // not.
    const Case cases[] = {
        {"sda", 1, kDiskKindInternal, 0, 1},
        {"sdz", 1, kDiskKindInternal, 0, 26},
        {"sdaa", 1, kDiskKindInternal, 0, 27},
        {"/dev/sdab", 1, kDiskKindInternal, 0, 28},
        {"sdzzz", 1, kDiskKindInternal, 0, 18278},
        {"eu1d3", 1, kDiskKindEunit, 1, 3},
        {"/dev/eu12d10", 1, kDiskKindEunit, 12, 10},
        {"eu9999d9999", 1, kDiskKindEunit, 9999, 9999},
        {"sata1", 1, kDiskKindEsata, 0, 1},
        {"usb2", 1, kDiskKindUsb, 0, 2},
        // Not one disk name.
        {"", 0, kDiskKindNone, 0, 0},
        {"sd", 0, kDiskKindNone, 0, 0},
        {"sda1", 0, kDiskKindNone, 0, 0},  // a partition
        {"sdA", 0, kDiskKindNone, 0, 0},
        {"sdaaaa", 0, kDiskKindNone, 0, 0},   // more letters than any appliance has disks
        {"sda,sdb", 0, kDiskKindNone, 0, 0},  // a list
        {"hda", 0, kDiskKindNone, 0, 0},
        {"/dev/", 0, kDiskKindNone, 0, 0},
        {"dev/sda", 0, kDiskKindNone, 0, 0},
        {"eu0d1", 0, kDiskKindNone, 0, 0},
        {"eu1d0", 0, kDiskKindNone, 0, 0},
        {"eu01d1", 0, kDiskKindNone, 0, 0},
        {"eu1d", 0, kDiskKindNone, 0, 0},
        {"eud1", 0, kDiskKindNone, 0, 0},
        {"eu1x1", 0, kDiskKindNone, 0, 0},
        {"eu10000d1", 0, kDiskKindNone, 0, 0},
        {"eu1d2d3", 0, kDiskKindNone, 0, 0},
        {"sata", 0, kDiskKindNone, 0, 0},
        {"sata-1", 0, kDiskKindNone, 0, 0},
        {"usb1a", 0, kDiskKindNone, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.path + "\"");
        // Values no case expects, so a refused name must be seen to reset the outputs to kind none
        // and zeros, not leave them untouched.
        int kind = -7;
        unsigned unit = 77;
        unsigned number = 77;
        EXPECT_EQ(VEXADiskPathParse(c.path, &kind, &unit, &number), c.result);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(number, c.number);
    }
}

TEST(DiskPathParse, AbsentArgumentsAreBadParameters) {
    int kind = 0;
    unsigned unit = 0;
    unsigned number = 0;
    VLIBCErrSetCode(0);
    EXPECT_EQ(VEXADiskPathParse(nullptr, &kind, &unit, &number), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VEXADiskPathParse("sda", nullptr, &unit, &number), -1);
    EXPECT_EQ(VEXADiskPathParse("sda", &kind, nullptr, &number), -1);
    EXPECT_EQ(VEXADiskPathParse("sda", &kind, &unit, nullptr), -1);
}

}  // namespace
