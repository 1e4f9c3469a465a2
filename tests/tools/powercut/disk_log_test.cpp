// The recorder's log and the disks rebuilt from it: which writes a cut keeps.
#include "tools/powercut/disk_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace {

using powercut::DiskRecord;

// Appends one record in the recorder's format.
void Put(std::string *log, char kind, const std::string &image, uint64_t offset,
         const std::string &data = {}) {
    // The header is two 4-byte and three 8-byte fields, 32 bytes with no padding between them, so
    // the struct can be copied out as it stands. length is zero except for writes, and a T record
    // carries the new image size in offset.
    struct {
        uint32_t kind, name_length;
        uint64_t offset, length, time_ns;
    } h{static_cast<uint32_t>(kind), static_cast<uint32_t>(image.size()), offset,
        kind == 'W' ? data.size() : 0, log->size()};
    log->append(reinterpret_cast<const char *>(&h), sizeof h);
    log->append(image);
    if (kind == 'W') log->append(data);
}

// SetUp writes two disk images and a log of five records and reads the log back, so the tests
// start from parsed records. log_ keeps the raw bytes for tests that cut the log or compare
// positions.
class DiskLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two images of 8 bytes; a writes "AAAA" then flushes, then "BB"; b writes "cc"
        // and is never flushed; a is cut to 6 bytes at the end.
        ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("a.img"), "12345678"));
        ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("b.img"), "abcdefgh"));
        Put(&log_, 'W', "a.img", 0, "AAAA");
        Put(&log_, 'W', "b.img", 6, "cc");
        Put(&log_, 'F', "a.img", 0);
        Put(&log_, 'W', "a.img", 2, "BB");
        Put(&log_, 'T', "a.img", 6);
        ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("log"), log_));
        std::string error;
        ASSERT_TRUE(powercut::ReadDiskLog(dir_.Join("log"), &records_, &error)) << error;
        // The tests index records_ directly, so SetUp stops here if the count is wrong.
        ASSERT_EQ(records_.size(), 5u);
        ASSERT_EQ(mkdir(dir_.Join("out").c_str(), 0700), 0);
    }

    std::string Build(size_t end, const std::function<bool(size_t)> &keep, const std::string &image) {
        std::string error;
        // EXPECT_TRUE, because ASSERT_TRUE cannot be used in a function that returns a value.
        EXPECT_TRUE(powercut::BuildDisks(dir_.path(), {"a.img", "b.img"}, dir_.Join("log"), records_, end,
                                         keep, dir_.Join("out"), &error))
            << error;
        return vos_test::ReadTextFile(dir_.Join("out/" + image));
    }

    vos_test::ScopedTempDir dir_;
    std::string log_;
    std::vector<DiskRecord> records_;
};

TEST_F(DiskLogTest, ReadsEveryRecordInOrder) {
    EXPECT_EQ(records_[0].kind, DiskRecord::kWrite);
    EXPECT_EQ(records_[1].image, "b.img");
    EXPECT_EQ(records_[1].offset, 6u);
    EXPECT_EQ(records_[1].length, 2u);
    EXPECT_TRUE(records_[2].IsFlush());
    EXPECT_EQ(records_[4].kind, DiskRecord::kTruncate);
    // end_pos is the log position just after a record, so for the last one it is the size of the
    // log.
    EXPECT_EQ(records_[4].end_pos, log_.size());
}

TEST_F(DiskLogTest, ARecordCutShortAtTheEndIsLeftOut) {
    // Three bytes less cuts into the name of the last record. That is no error: the four whole
    // records before it are returned, and they replace the five already in records_.
    ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("log"), log_.substr(0, log_.size() - 3)));
    std::string error;
    ASSERT_TRUE(powercut::ReadDiskLog(dir_.Join("log"), &records_, &error)) << error;
    EXPECT_EQ(records_.size(), 4u);
}

TEST_F(DiskLogTest, SomethingThatIsNoRecordIsRefused) {
    // The text is longer than one 32-byte header, so it cannot pass for a record cut short and has
    // to be judged by its kind.
    ASSERT_TRUE(vos_test::WriteTextFile(dir_.Join("log"), "Xnot a log of the recorder at all......"));
    std::string error;
    EXPECT_FALSE(powercut::ReadDiskLog(dir_.Join("log"), &records_, &error));
    EXPECT_NE(error.find("not a record"), std::string::npos) << error;
}

TEST_F(DiskLogTest, LastFlushIsPerImage) {
    // The second argument limits the search to the records before it: with 2, the flush at index 2
    // is not seen. -1 stands for an image without a flush.
    auto before_flush = powercut::LastFlushes(records_, 2);
    EXPECT_EQ(before_flush["a.img"], -1);
    EXPECT_EQ(before_flush["b.img"], -1);
    auto all = powercut::LastFlushes(records_, records_.size());
    EXPECT_EQ(all["a.img"], 2);
    EXPECT_EQ(all["b.img"], -1);
}

TEST_F(DiskLogTest, RecordsWithinCountsWholeRecordsOnly) {
    EXPECT_EQ(powercut::RecordsWithin(records_, 0), 0u);
    // Record 1 ends at byte 80 of the log, after 41 and 39 bytes; at 79 it is still incomplete and
    // does not count.
    EXPECT_EQ(powercut::RecordsWithin(records_, records_[1].end_pos - 1), 1u);
    EXPECT_EQ(powercut::RecordsWithin(records_, records_[1].end_pos), 2u);
    EXPECT_EQ(powercut::RecordsWithin(records_, log_.size()), 5u);
}

TEST_F(DiskLogTest, BuildAppliesTheKeptWritesInOrder) {
    struct Case {
        const char *name;
        size_t end;
        std::vector<bool> keep;  // by record index
        const char *a, *b;
    };
    // In the full row, AAAA and then BB at offset 2 give AABB5678, and the cut to 6 bytes leaves
    // AABB56. The row with end 4 stops before the truncate, so a.img keeps its eight bytes.
    const Case cases[] = {
        {"nothing", 0, {}, "12345678", "abcdefgh"},
        {"worst case after the flush", 5, {true, false, true, false, false}, "AAAA5678", "abcdefgh"},
        {"everything", 5, {true, true, true, true, true}, "AABB56", "abcdefcc"},
        {"the later write without the earlier", 4, {false, false, true, true}, "12BB5678", "abcdefgh"},
        {"the truncate alone", 5, {false, false, false, false, true}, "123456", "abcdefgh"},
    };
    for (const Case &c : cases) {
        // An index past the end of the list counts as not kept, which covers the row with an empty
        // list.
        auto keep = [&](size_t i) { return i < c.keep.size() && c.keep[i]; };
        EXPECT_EQ(Build(c.end, keep, "a.img"), c.a) << c.name;
        EXPECT_EQ(Build(c.end, keep, "b.img"), c.b) << c.name;
    }
}

TEST_F(DiskLogTest, AWriteToAnImageThatIsNoDiskFails) {
    std::string error;
    // The first two records are applied, and the second writes to b.img, which is not among the
    // disks named here. The error has to name it.
    EXPECT_FALSE(powercut::BuildDisks(
        dir_.path(), {"a.img"}, dir_.Join("log"), records_, 2, [](size_t) { return true; }, dir_.Join("out"),
        &error));
    EXPECT_NE(error.find("b.img"), std::string::npos) << error;
}

TEST_F(DiskLogTest, CopySparseKeepsBytesAndHoles) {
    const std::string from = dir_.Join("sparse"), to = dir_.Join("copy");
    {
        FILE *f = fopen(from.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Writing after a seek past the end leaves a hole of 8 MiB in front of the four bytes of
        // text.
        ASSERT_EQ(fseek(f, 8 << 20, SEEK_SET), 0);
        ASSERT_GE(fputs("tail", f), 0);
        fclose(f);
    }
    std::string error;
    ASSERT_TRUE(powercut::CopySparse(from, to, &error)) << error;
    EXPECT_EQ(vos_test::ReadTextFile(to), vos_test::ReadTextFile(from));
    struct stat st {};
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. The limit of 1 MiB leaves room for file system overhead
    // but not for a hole written out as zeros.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);  // the 8 MiB hole stayed a hole
}

}  // namespace
