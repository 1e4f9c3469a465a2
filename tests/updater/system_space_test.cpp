#include "updater/system_space.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

TEST(PartitionLine, FieldsOfTheOldListing) {
    struct Case {
        const char *line;
        long long size;
        unsigned long long start;
        unsigned id;
    };
    static const Case kCases[] = {
        {"/dev/hda1          2048   532129   530082  83\n", 530082, 2048, 0x83},
        {"/dev/hda3\t1333332\t9999999\t8666668\tfd", 8666668, 1333332, 0xfd},
        {"/dev/hda2   534528  4728831  4194304  82  Linux swap", 4194304, 534528, 0x82},
        {"/dev/hda1 2048 532129 530082", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.line);
        unsigned long long start = 0;
        unsigned id = 0;
        EXPECT_EQ(RCPartitionLineParse(c.line, &start, &id), c.size);
        if (c.size >= 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(SystemPartition, ResizableOnlyWithKnownSizeAndLatePartitionThree) {
    struct Case {
        long long size1;
        unsigned long long part3_start;
        int want;
    };
    static const Case kCases[] = {
        {530082, 1333332, 1}, {273042, 1333332, 1}, {530082, 1333331, 0}, {530082, 1000, 0},
        {530081, 1333332, 0}, {273043, 9000000, 0}, {0, 9000000, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.size1 << " @" << c.part3_start);
        EXPECT_EQ(SystemPartitionResizableFor(c.size1, c.part3_start), c.want);
    }
}

TEST(SystemPartition, NeedIsExtractPlusReserveAndEqualIsEnough) {
    struct Case {
        uint64_t capacity_kib;
        int64_t extract_kib;
        int want;
    };
    static const Case kCases[] = {
        // Resizable: 361431 KiB.
        {361431, 361431 - 10240, 1},
        {361431, 361431 - 10239, 0},
        // Not resizable: half of 530082 sectors.
        {265041, 265041 - 10240, 1},
        {265041, 265041 - 10240 + 1, 0},
        // An empty archive still needs the reserve.
        {10240, 0, 1},
        {10239, 0, 0},
        // Sizes near the 64-bit limit need more than any partition: the sum must not wrap.
        {361431, INT64_MAX, 0},
        {361431, INT64_MAX - 10239, 0},
        {361431, INT64_MAX - 10240, 0},
        {INT64_MAX - 1, INT64_MAX - 10240, 0},
        {INT64_MAX, INT64_MAX - 10240, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.extract_kib << " in " << c.capacity_kib);
        EXPECT_EQ(SystemPartitionHasRoom(c.capacity_kib, c.extract_kib), c.want);
    }
}

class PackageSizeTest : public ::testing::Test {
protected:
    UpdateReportPaths Reports() const { return {progress_.c_str(), message_.c_str(), log_.c_str()}; }
    // The check refuses `package_kib` and the message asks for `mb` megabytes. The message
    // file of an earlier check is removed first, so each check must write its own.
    void ExpectRefusedAsking(int64_t package_kib, const char *mb) {
        ::unlink(message_.c_str());
        EXPECT_EQ(CheckPackageSizeIn(mounts_.c_str(), package_kib, Reports()), -1);
        EXPECT_EQ(ReadTextFile(message_),
                  std::string("extramsg=\"Insufficient capacity for update. Please make sure the "
                              "volume has at least ") +
                      mb + " MB available.\"\n");
    }
    ScopedTempDir dir_;
    std::string mounts_ = dir_.Join("mounts");
    std::string progress_ = dir_.Join("update.progress");
    std::string message_ = dir_.Join("update.message");
    std::string log_ = dir_.Join("vexaupdate.log");
};

TEST_F(PackageSizeTest, OnlyInternalReadWriteVolumesCount) {
    // The paths need not exist: an external or snapshot volume is never looked at, and no
    // internal volume at all means there is nothing to check.
    ASSERT_TRUE(WriteTextFile(mounts_,
                              "none /volumeUSB1 tmpfs rw 0 0\n"
                              "none /volumeSATA1 tmpfs rw 0 0\n"
                              "none /volume1.snap_3 tmpfs rw 0 0\n"
                              "none /volume2 tmpfs ro 0 0\n"));
    EXPECT_EQ(CheckPackageSizeIn(mounts_.c_str(), 102400, Reports()), 0);
    EXPECT_EQ(ReadTextFile(message_), "");
}

TEST_F(PackageSizeTest, NoRoomAsksForTheNeededMegabytes) {
    // An internal volume whose size cannot be read has no room.
    ASSERT_TRUE(WriteTextFile(mounts_,
                              "none /volumeUSB1 tmpfs rw 0 0\n"
                              "none /volume97 tmpfs rw 0 0\n"));
    struct Case {
        int64_t package_kib;
        const char *mb;
    };
    static const Case kCases[] = {{102400, "201.00"}, {0, "1.00"}, {1000, "2.00"}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.package_kib);
        ExpectRefusedAsking(c.package_kib, c.mb);
    }
}

// A package size whose double passes the 64-bit limit must still be refused, even by a
// volume with nothing free ("/volume97" does not exist, so its free size reads as 0).
TEST_F(PackageSizeTest, HugePackageSizeIsRefused) {
    ASSERT_TRUE(WriteTextFile(mounts_, "none /volume97 tmpfs rw 0 0\n"));
    // What the version reader makes of an oversized number: strtoll saturates.
    const int64_t saturated = std::strtoll("99999999999999999999", nullptr, 10);
    ASSERT_EQ(saturated, LLONG_MAX);
    struct Case {
        int64_t package_kib;
        const char *mb;
    };
    static const Case kCases[] = {
        {saturated, "9007199254740992.00"},
        {INT64_MAX / 2 + 1, "9007199254740992.00"},
        {4611686018427387904 + 1000, "9007199254740992.00"},
        {INT64_MAX / 2, "9007199254740992.00"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.package_kib);
        ExpectRefusedAsking(c.package_kib, c.mb);
    }
}

TEST_F(PackageSizeTest, UnreadableMountTableFails) {
    EXPECT_EQ(CheckPackageSizeIn(dir_.Join("absent").c_str(), 1, Reports()), -1);
}

}  // namespace
