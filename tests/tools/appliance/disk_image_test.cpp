// Pristine partition images: a per-appliance copy is byte-for-byte the image mkfs made.
#include "tools/appliance/disk_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/scoped_temp_dir.h"

namespace {

// Checks that pristine file system images are made, cached and copied faithfully, and that a boot
// record is laid out byte by byte as expected. The first test gets an image from GetPristineImage,
// writes it out with WriteImage and compares the result with the cache file that the same call
// left on disk. The second points VOS_APPLIANCE_CACHE at a temporary directory, which
// GetPristineImage must see before its first call there.
TEST(PristineImage, CopyEqualsTheImageMkfsMade) {
    for (const auto &[type, size] :
         {std::pair<std::string, uint64_t>{"ext2", 16 * appliance::kMiB}, {"ext4", 128 * appliance::kMiB}}) {
        SCOPED_TRACE(type);
        std::string error;
        auto image = appliance::GetPristineImage(type, size, &error);
        ASSERT_NE(image, nullptr) << error;
        EXPECT_EQ(image->size, size);
        EXPECT_FALSE(image->extents.empty());
        // Compares pointers, not contents: a second request for the same type and size must return
        // the very same object.
        EXPECT_EQ(appliance::GetPristineImage(type, size, &error), image) << "loaded twice in one process";

        const std::string cached = appliance::CacheDir() + "/" + type + "-" + std::to_string(size) + ".img";
        ASSERT_TRUE(vos_test::PathExists(cached)) << cached;
        const std::string want = vos_test::ReadTextFile(cached);

        vos_test::ScopedTempDir tmp;
        const std::string copy = tmp.Join("pristine-copy");
        int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(appliance::WriteImage(fd, *image, &error)) << error;
        close(fd);
        std::string got = vos_test::ReadTextFile(copy);
        // The sizes go first, so a short copy is reported as two numbers. The contents are
        // compared inside EXPECT_TRUE because EXPECT_EQ would print both binary images on a
        // mismatch.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the copy differs from the pristine image";
    }
}

// System partitions of every size class mkfs knows are made, around the 512 MiB where it
// moves from 1 KiB to 4 KiB blocks (and the journal's least size with them).
TEST(PristineImage, Ext4OfEverySizeIsMade) {
    vos_test::ScopedTempDir cache;  // made afresh, not taken from an earlier run's cache
    const char *was = std::getenv("VOS_APPLIANCE_CACHE");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer itself
    // only tells an unset variable from an empty one.
    const std::string saved = was ? was : "";
    ASSERT_EQ(::setenv("VOS_APPLIANCE_CACHE", cache.path().c_str(), 1), 0);
    for (const uint64_t mib : {uint64_t{511}, uint64_t{512}, uint64_t{513}, uint64_t{2048}}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        std::string error;
        auto image = appliance::GetPristineImage("ext4", mib * appliance::kMiB, &error);
        ASSERT_NE(image, nullptr) << error;
        EXPECT_EQ(image->size, mib * appliance::kMiB);
        EXPECT_FALSE(image->extents.empty());
    }
    if (was != nullptr)
        (void)::setenv("VOS_APPLIANCE_CACHE", saved.c_str(), 1);
    else
        (void)::unsetenv("VOS_APPLIANCE_CACHE");
}

TEST(Mbr, HoldsTheEntriesAndTheSignature) {
    // The second entry starts where the first ends: 2048 + 4980480 = 4982528.
    std::string mbr = appliance::MakeMbr({{2048, 4980480, 0xfd}, {4982528, 4194304, 0x82}});
    ASSERT_EQ(mbr.size(), 512u);
    EXPECT_EQ(static_cast<unsigned char>(mbr[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(mbr[511]), 0xAA);
    uint32_t start, count;
    // The table starts at byte 446 with 16 bytes per entry, so the second entry is at 462, its
    // type at 466, its start at 470 and its count at 474. Offset 470 is not a multiple of 4, hence
    // memcpy.
    std::memcpy(&start, &mbr[446 + 16 + 8], 4);
    std::memcpy(&count, &mbr[446 + 16 + 12], 4);
    EXPECT_EQ(static_cast<unsigned char>(mbr[446 + 16 + 4]), 0x82);
    EXPECT_EQ(start, 4982528u);
    EXPECT_EQ(count, 4194304u);
    EXPECT_EQ(mbr.substr(446 + 32, 32), std::string(32, '\0')) << "unused entries stay empty";
}

}  // namespace
