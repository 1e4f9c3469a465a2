// VEXAChecksumSample: the four bytes a checksum record's key points at.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_temp_dir.h"
#include "updater/checksum_verify.h"

namespace {

struct Sample {
    int code;
    int position;
    int sum;
    int size;
    bool operator==(const Sample &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Sample &s) {
    return os << "{code 0x" << std::hex << s.code << std::dec << ", position " << s.position << ", sum "
              << s.sum << ", size " << s.size << "}";
}

Sample Take(const std::string &path, int key) {
    Sample s{0, key, -1, -1};
    s.code = VEXAChecksumSample(path.c_str(), &s.position, &s.sum, &s.size);
    return s;
}

TEST(ChecksumSample, RegularFiles) {
    vos_test::ScopedTempDir dir;
    // Bytes 0..9 hold 10, 20, ..., 100.
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(static_cast<char>(10 * i));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("ten"), ten));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("three"), "\x01\x02\xff"));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("empty"), ""));
    struct Case {
        const char *name;
        const char *file;
        int key;
        Sample want;
    };
    const Case cases[] = {
        {"position 2 (key = 2 + size)", "ten", 12, {0, 2, 30 + 40 + 50 + 60, 10}},
        {"position 0", "ten", 10, {0, 0, 10 + 20 + 30 + 40, 10}},
        {"last four bytes", "ten", 16, {0, 6, 70 + 80 + 90 + 100, 10}},
        {"fewer than four bytes left: four back", "ten", 17, {0, 3, 40 + 50 + 60 + 70, 10}},
        {"position past the end: four back, nothing there", "ten", 30, {kChecksumShortRead, 30, -1, -1}},
        {"key below the size", "ten", 9, {kChecksumBadKey, 9, -1, -1}},
        {"3-byte file: its three bytes from 0", "three", 3, {0, 0, 1 + 2 + 255, 3}},
        {"3-byte file, position 2: still from 0", "three", 5, {0, 0, 1 + 2 + 255, 3}},
        {"empty file: fixed sum, nothing read", "empty", 12345, {0, 0, 2767, 0}},
        {"missing file", "missing", 10, {kChecksumStat, 10, -1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Take(dir.Join(c.file), c.key), c.want);
    }
}

// A negative key samples a random position, still inside the file.
TEST(ChecksumSample, NegativeKeyPicksAPositionInsideTheFile) {
    vos_test::ScopedTempDir dir;
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("f"), std::string(100, '\x01')));
    for (int i = 0; i < 20; ++i) {
        const Sample s = Take(dir.Join("f"), -1);
        EXPECT_EQ(s.code, 0);
        EXPECT_GE(s.position, 0);
        EXPECT_LE(s.position, 96);
        EXPECT_EQ(s.sum, 4);
        EXPECT_EQ(s.size, 100);
    }
}

// Files without content to sum: fixed values for FIFOs and devices, the position as the
// sum for a symbolic link (whose size is the length of its target's name).
TEST(ChecksumSample, SpecialFiles) {
    vos_test::ScopedTempDir dir;
    ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("target-of-13", dir.Join("link").c_str()), 0);
    EXPECT_EQ(Take(dir.Join("fifo"), 99), (Sample{0, 51, 1824, 0}));
    EXPECT_EQ(Take("/dev/null", 99), (Sample{0, 130, 1814, 0}));
    EXPECT_EQ(Take(dir.Join("link"), 20), (Sample{0, 8, 8, 12}));  // target not followed
    EXPECT_EQ(Take(dir.Join("link"), 11), (Sample{kChecksumBadKey, 11, -1, -1}));
}

}  // namespace
