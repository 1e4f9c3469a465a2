#include "updater/archive_staging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(StagingDecompressProgress, OutputShareScaledToSeventy) {
    struct Case {
        int64_t output_bytes;
        int64_t extract_kib;
        int value;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    static const Case kCases[] = {
        {0, 1000, 0},
        {1023, 1000, 0},              // below one KiB counts as nothing yet
        {10 * 1024, 1000, 0},         // 1 % -> 0.7, rounded toward zero
        {100 * 1024, 1000, 7},        // 10 % -> 7 exactly, not 6.999...
        {512000, 1000, 35},           // 50 %
        {1000 * 1024 - 1, 1000, 69},  // one byte short of the stated size: 99 %
        {1000 * 1024, 1000, 70},      // the output has reached the stated size
        {4000 * 1024, 1000, 70},      // an archive larger than stated stays at 70
        {kMax, 1, 70},                // no overflow on the largest file size
        {1024000, 0, 0},              // size unknown: stays at 0, no division by zero
        {1024000, -5, 0},
        {-1, 1000, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.output_bytes << " bytes of " << c.extract_kib << " KiB");
        EXPECT_EQ(StagingDecompressProgress(c.output_bytes, c.extract_kib), c.value);
    }
}

}  // namespace
