/*
 * Checks how volume paths, file system names and magics, and mount tables are turned into volume
 * kinds, type codes and records. The mount table tests write a table of their own into a temporary
 * directory and pass its path in, so the mounts are under the test's control while the sizes still
 * come from statfs on real paths. The fixture's one string list serves as the output of the
 * enumeration and as the input of the record lookup. Records handed out belong to the caller, who
 * frees them.
 */
#include "updater/fs_info.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

TEST(VolumePathParse, ClassifiesVolumePaths) {
    struct Case {
        const char *path;
        int result, kind, number;
    };
    // The digits must run up to the end of the path or a slash: "/volume12/share" gives 12, while
    // "/volume1a" and "/volume1.snap_2" are refused.
    static const Case kCases[] = {
        {"/volume1", 1, kVolumeInternal, 1},       {"/volume12/share", 1, kVolumeInternal, 12},
        {"/volume3/", 1, kVolumeInternal, 3},      {"/volumeX2", 1, kVolumeX, 2},
        {"/volumeUSB1", 1, kVolumeUSB, 1},         {"/volumeUSB3/usbshare", 1, kVolumeUSB, 3},
        {"/volumeSATA2", 1, kVolumeSATA, 2},       {"/volume1.snap_2", 0, kVolumeUnsupported, -1},
        {"/volume", 0, kVolumeUnsupported, -1},    {"/volume1a", 0, kVolumeUnsupported, -1},
        {"/volumes/1", 0, kVolumeUnsupported, -1}, {"/tmp", 0, kVolumeUnsupported, -1},
        {"", 0, kVolumeUnsupported, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.path);
        int number = -1;
        int kind = -1;
        EXPECT_EQ(volume_path_parse(c.path, &number, &kind), c.result);
        EXPECT_EQ(kind, c.kind);
        // For a refused path only the result and the kind are checked; the -1 in the number column
        // of those rows is not compared.
        if (c.result == 1) {
            EXPECT_EQ(number, c.number);
        }
    }
    int number = 0;
    int kind = 0;
    // A null path is an error, -1 with the error code set, and differs from the 0 for a readable
    // path that names no volume.
    EXPECT_EQ(volume_path_parse(nullptr, &number, &kind), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

TEST(FsTypeCode, NameThenMagic) {
    struct Case {
        const char *name;
        uint64_t magic;
        int code;
    };
    // The name "ext4" gives 3 although its magic 0xEF53 alone gives 2. Where the name decides
    // nothing, as with "x", the magic picks the code, and -1 means that neither did.
    static const Case kCases[] = {
        {"ext4", 0xEF53, 3},     {"ext3", 0xEF53, 2},         {"tmpfs", 0x01021994, 2},
        {"nfs", 0x6969, 2},      {"vfat", 0x4D44, 1},         {"ntfs", 0x5346544E, 4},
        {"fuse", 0x65735546, 4}, {"cifs", 0xFF534D42, 5},     {"hfsplus", 0x482B, 6},
        {"iso9660", 0x9660, 7},  {"udf", 0x15013346, 8},      {"x", 0x25521814, 0},
        {"proc", 0x9FA0, -1},    {"overlay", 0x794C7630, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FsTypeCode(c.name, c.magic), c.code);
    }
}

// statfs's f_type is a signed word; where it is 32 bits wide a magic with the top bit set
// (CIFS) arrives negative and must still map to its code.
TEST(FsTypeCode, MagicFromASigned32BitWord) {
    struct Case {
        int32_t f_type;
        uint64_t magic;
        int code;
    };
    // As a signed 32-bit value 0xFF534D42 is -11317950. Widened to 64 bits with its sign it would
    // become 0xFFFFFFFFFF534D42 and match no entry, so FsMagic has to give back the low 32 bits
    // alone.
    static const Case kCases[] = {
        {static_cast<int32_t>(0xFF534D42u), 0xFF534D42u, 5},
        {0xEF53, 0xEF53, 2},
        {0x5346544E, 0x5346544E, 4},
        {static_cast<int32_t>(0x9FA0u), 0x9FA0, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.f_type);
        EXPECT_EQ(FsMagic(c.f_type), c.magic);
        // The name stays "cifs" in each row while the codes follow the magic, 2 for 0xEF53 and -1
        // for 0x9FA0, so this name selects nothing by itself.
        EXPECT_EQ(FsTypeCode("cifs", FsMagic(c.f_type)), c.code);
    }
    // A 64-bit word holding the magic unsigned reads the same.
    EXPECT_EQ(FsMagic(0xFF534D42LL), 0xFF534D42u);
}

class MountTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_ = VLIBCSzListAlloc(1024);
        ASSERT_NE(list_, nullptr);
    }
    // The tests hand out &list_, so a call can replace the pointer; what is freed is whatever
    // list_ holds at the end.
    void TearDown() override { VLIBCSzListFree(list_); }
    // Copies the entries into strings so that one comparison with a vector covers both content and
    // order.
    std::vector<std::string> Items() const {
        std::vector<std::string> out;
        for (int i = 0; i < list_->count; ++i) out.emplace_back(VLIBCSzListGet(list_, i));
        return out;
    }
    ScopedTempDir dir_;
    // Built from dir_, which must therefore stay declared above it. The file does not exist until
    // a test writes it.
    std::string mounts_ = dir_.Join("mounts");
    VLIBSzList *list_ = nullptr;
};

// In the /dev/sdq1 line, \040 is the table's octal escape for a space and the 4 after it is an
// ordinary digit, so the mount point is "/volume 4". The aufs mount on /volume3 appears in none of
// the expected lists.
const char *const kTable =
    "/dev/root / ext4 rw,relatime 0 0\n"
    "none /volume1 tmpfs rw,size=65536k 0 0\n"
    "none /volume2 tmpfs ro,size=65536k 0 0\n"
    "none /volumeUSB1 tmpfs rw 0 0\n"
    "none /volume3 aufs rw 0 0\n"
    "none /volume1.snap_3 tmpfs ro 0 0\n"
    "/dev/sdq1 /volume\\0404 ext4 rw 0 0\n"
    "proc /proc proc rw,nosuid 0 0\n";

TEST_F(MountTableTest, EnumeratesByPrefixAndAccess) {
    ASSERT_TRUE(WriteTextFile(mounts_, kTable));
    struct Case {
        const char *prefix;
        int access;
        std::vector<std::string> want;
    };
    // Access 0 filters nothing: it lists read-write and read-only mounts alike. A null prefix
    // accepts any mount point, which brings in "/" and "/proc". Results keep the order of the
    // table.
    const Case cases[] = {
        {"/volume", kFsAccessReadWrite, {"/volume1", "/volumeUSB1", "/volume 4"}},
        {"/volume", kFsAccessReadOnly, {"/volume2", "/volume1.snap_3"}},
        {"/volume", 0, {"/volume1", "/volume2", "/volumeUSB1", "/volume1.snap_3", "/volume 4"}},
        {nullptr,
         kFsAccessReadWrite | kFsAccessReadOnly,
         {"/", "/volume1", "/volume2", "/volumeUSB1", "/volume1.snap_3", "/volume 4", "/proc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.prefix ? c.prefix : "(any)") << " " << c.access);
        // The same list is reused for each case, so entries of the case before must go first.
        VLIBCSzListClear(list_);
        ASSERT_EQ(fs_path_enumIn(mounts_.c_str(), c.prefix, c.access, &list_), 0);
        EXPECT_EQ(Items(), c.want);
    }
}

TEST_F(MountTableTest, EnumerationFailures) {
    EXPECT_EQ(fs_path_enumIn(dir_.Join("absent").c_str(), nullptr, 0, &list_), -1);
    EXPECT_EQ(fs_path_enumIn(mounts_.c_str(), nullptr, 0, nullptr), -1);
}

// The records come from statfs of real paths, so the table names directories that exist
// here: the temporary directory stands in for a data volume.
TEST_F(MountTableTest, RecordsForListedMountPoints) {
    const std::string vol = dir_.path();
    struct statfs st {};
    ASSERT_EQ(::statfs(vol.c_str(), &st), 0);
    const std::string table =
        "overlay / overlay rw,lowerdir=/a 0 0\n"
        "/dev/md0 " +
        vol +
        " ext4 ro,relatime 0 0\n"
        "proc /proc proc rw 0 0\n";
    ASSERT_TRUE(WriteTextFile(mounts_, table));
    // A record lands at the index its path has in this list, so the order here decides what
    // recs[0] to recs[2] stand for.
    for (const char *p : {"/nowhere", vol.c_str(), "/proc"}) ASSERT_GE(VLIBCSzListPush(&list_, p), 0);

    FsInfoRecord **recs = nullptr;
    // The result counts the records found, 1, and not the three slots of the array.
    ASSERT_EQ(FSInfoGetAllIn(mounts_.c_str(), list_, &recs), 1);
    ASSERT_NE(recs, nullptr);
    EXPECT_EQ(recs[0], nullptr);  // not in the table
    ASSERT_NE(recs[1], nullptr);
    EXPECT_EQ(recs[2], nullptr);  // procfs has no type code
    EXPECT_EQ(std::string(recs[1]->path), vol);
    EXPECT_STREQ(recs[1]->device, "/dev/md0");
    EXPECT_EQ(recs[1]->access, 2);
    EXPECT_EQ(recs[1]->fsType, 3);  // by the name "ext4", whatever the magic
    // The cast comes before the multiplication so that the product is computed in 64 bits even
    // where the statfs fields are narrower.
    EXPECT_EQ(recs[1]->totalBytes, static_cast<uint64_t>(st.f_bsize) * st.f_blocks);
    // Takes the number of slots, 3, and not the 1 record found, because null slots lie among the
    // filled ones.
    FSInfoFreeAll(recs, list_->count);
}

TEST_F(MountTableTest, LaterMountOnSamePointWins) {
    const std::string vol = dir_.path();
    // Both lines mount on the same directory; the later mount covers the earlier one, so /dev/md0
    // is what a user of the path sees.
    ASSERT_TRUE(
        WriteTextFile(mounts_, "/dev/sda1 " + vol + " ext4 rw 0 0\n/dev/md0 " + vol + " ext4 rw 0 0\n"));
    FsInfoRecord *rec = nullptr;
    ASSERT_EQ(fs_info_getIn(mounts_.c_str(), vol.c_str(), &rec), 1);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->device, "/dev/md0");
    EXPECT_EQ(rec->access, 1);
    std::free(rec);
}

// The mount on top has no type code (procfs here, like an overlay or btrfs on the
// appliance): the path gets no record, and the hidden mount below must not stand in for it
// with the sizes of the file system on top.
TEST_F(MountTableTest, LaterMountWithoutTypeCodeHidesTheEarlierOne) {
    struct Case {
        const char *name;
        std::string table;
        int records;
        const char *device;
    };
    const Case cases[] = {
        {"ext4 under procfs", "/dev/sda1 /proc ext4 rw 0 0\nproc /proc proc rw 0 0\n", 0, ""},
        {"procfs under ext4", "proc /proc proc rw 0 0\n/dev/sda1 /proc ext4 ro 0 0\n", 1, "/dev/sda1"},
        {"ext4, procfs, ext4",
         "/dev/sda1 /proc ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/md0 /proc ext4 ro 0 0\n", 1, "/dev/md0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTextFile(mounts_, c.table));
        // Starts as a non-null dummy, so a null afterwards proves that the call itself cleared it.
        FsInfoRecord *rec = reinterpret_cast<FsInfoRecord *>(0x1);
        ASSERT_EQ(fs_info_getIn(mounts_.c_str(), "/proc", &rec), c.records);
        if (c.records == 0) {
            EXPECT_EQ(rec, nullptr);
            continue;
        }
        ASSERT_NE(rec, nullptr);
        // The last line's mount: read-only.
        EXPECT_STREQ(rec->device, c.device);
        EXPECT_EQ(rec->access, 2);
        EXPECT_EQ(rec->fsType, 3);
        std::free(rec);
    }
}

TEST_F(MountTableTest, NotAMountPointGivesNoRecord) {
    ASSERT_TRUE(WriteTextFile(mounts_, kTable));
    FsInfoRecord *rec = reinterpret_cast<FsInfoRecord *>(0x1);
    EXPECT_EQ(fs_info_getIn(mounts_.c_str(), dir_.path().c_str(), &rec), 0);
    EXPECT_EQ(rec, nullptr);
    // A table that cannot be opened is -1, in contrast to the 0 above for a path that a readable
    // table does not list.
    EXPECT_EQ(fs_info_getIn(dir_.Join("absent").c_str(), "/", &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(fs_info_getIn(mounts_.c_str(), nullptr, &rec), -1);
}

TEST(FsAvailSize, MatchesStatfs) {
    ScopedTempDir dir;
    struct statfs st {};
    ASSERT_EQ(::statfs(dir.path().c_str(), &st), 0);
    const uint64_t got = fs_get_fs_avail_size(dir.path().c_str());
    // Other processes write to the same file system; allow a little drift.
    const uint64_t want = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), 64.0 * 1024 * 1024);
    // Failure reads as 0 bytes, so the result alone does not tell a missing path from a full file
    // system.
    EXPECT_EQ(fs_get_fs_avail_size(dir.Join("absent").c_str()), 0u);
    EXPECT_EQ(fs_get_fs_avail_size(nullptr), 0u);
}

}  // namespace
