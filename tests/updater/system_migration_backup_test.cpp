/*
 * Checks the call that fills a caller's buffer with file names in fixed 64-byte slots and reports
 * their count. Buffers are filled with 'Z' first, so zero padding can be told from bytes never
 * written.
 */
#include "updater/system_migration_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SystemPatchFileGet, SixNamesInSlotsOf64Bytes) {
    char buf[1024];
    std::memset(buf, 'Z', sizeof buf);
    int count = 0;
    ASSERT_EQ(VEXASystemPatchFileGet(buf, sizeof buf, &count), 0);
    ASSERT_EQ(count, 6);
    const std::vector<std::string> want = {"zImage",  "rd.gz",   "grub_cksum.vexa",
                                           "updater", "VERSION", "bios.ROM"};
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(std::string(buf + 64 * i), want[static_cast<size_t>(i)]);
        // The string comparison stops at the first zero, so the rest of the slot is checked here:
        // for "rd.gz", bytes 69 to 127.
        for (size_t j = want[static_cast<size_t>(i)].size(); j < 64; ++j)
            EXPECT_EQ(buf[64 * i + static_cast<int>(j)], '\0');
    }
    EXPECT_EQ(buf[384], 'Z');  // nothing beyond the 384 bytes
}

TEST(SystemPatchFileGet, ShortBufferGetsItsSizeOnly) {
    char buf[100];
    std::memset(buf, 'Z', sizeof buf);
    int count = 0;
    // Only 70 of the 100 bytes are offered, so the second slot is cut to bytes 64-69, while the
    // count stays 6.
    ASSERT_EQ(VEXASystemPatchFileGet(buf, 70, &count), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(std::string(buf), "zImage");
    EXPECT_EQ(std::string(buf + 64, 6), std::string("rd.gz\0", 6));
    EXPECT_EQ(buf[70], 'Z');
}

TEST(SystemPatchFileGet, MissingArgumentsAreRefused) {
    char buf[384];
    int count = 0;
    EXPECT_EQ(VEXASystemPatchFileGet(nullptr, sizeof buf, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(buf, 0, &count), -1);
    EXPECT_EQ(VEXASystemPatchFileGet(buf, sizeof buf, nullptr), -1);
}

}  // namespace
