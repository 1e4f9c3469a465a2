/*
 * Checks that a string list survives being packed into a flat byte image, unpacked into a new list
 * and stored in a key-value database. The shared fixture builds a three-item, 512-byte list whose
 * offsets can be worked out by hand; tests pack it, read or damage single header words and hand
 * the bytes to the unpacker. Images built from scratch add tight blocks that must grow on the next
 * push. The database tests put a recorder in place of the store and compare what reached it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "corelib/sz_list_db.h"
#include "tests/support/text_cat.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t Word(const Bytes &img, size_t at) {
    // The cast matters for the top byte: unsigned char promotes to int, and a byte of 0x80 or more
    // shifted by 24 would not fit a 32-bit int.
    return img[at] | img[at + 1] << 8 | img[at + 2] << 16 | static_cast<uint32_t>(img[at + 3]) << 24;
}

void SetWord(Bytes &img, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

Bytes Pack(const VLIBSzList *l) {
    void *p = VLIBCListDBPack(l, l->total_size);
    EXPECT_NE(p, nullptr);
    Bytes out(static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + l->total_size);
    std::free(p);
    return out;
}

class ListImage : public ::testing::Test {
protected:
    void SetUp() override {
        l_ = VLIBCSzListAlloc(0);
        ASSERT_EQ(VLIBCSzListPush(&l_, "ab"), 0);
        ASSERT_EQ(VLIBCSzListInsert(&l_, 2, "c"), 2);  // item 1 is a hole
        VLIBCSzListSort(l_, 0x10);                     // compacts: "ab", "c"
        // The list is case-sorted by now, so index 0 is ignored and "B" lands at 1, between "ab"
        // and "c", while its bytes go below the strings stored earlier.
        ASSERT_EQ(VLIBCSzListInsert(&l_, 0, "B"), 1);
    }
    void TearDown() override { VLIBCSzListFree(l_); }
    VLIBSzList *l_ = nullptr;
};

TEST_F(ListImage, LayoutIsLittleEndianOffsets) {
    const Bytes img = Pack(l_);
    ASSERT_EQ(img.size(), 512u);
    EXPECT_EQ(Word(img, 0), 512u);
    EXPECT_EQ(Word(img, 4), 3u);
    // Free bytes start at 512 - 24 = 488, and a string takes its length, its NUL and a 4-byte
    // item: 488 - 7 - 6 - 6 = 469. That is also the gap from the end of the item array at 36 to
    // the string top at 505.
    EXPECT_EQ(Word(img, 8), 488u - (3 + 4) - (2 + 4) - (2 + 4));
    EXPECT_EQ(Word(img, 12), 0x10u);
    EXPECT_EQ(Word(img, 16), 512u - 3 - 2 - 2);
    EXPECT_EQ(Word(img, 20), 511u);
    const char *want[] = {"ab", "B", "c"};
    const uint32_t offsets[] = {509, 505, 507};  // "ab\0" ends the block, then "c\0", then "B\0"
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Word(img, 24 + 4 * i), offsets[i]);
        EXPECT_STREQ(reinterpret_cast<const char *>(img.data()) + offsets[i], want[i]);
    }
}

TEST_F(ListImage, RoundTripGivesAnEqualListInANewBlock) {
    const Bytes img = Pack(l_);
    VLIBSzList *copy = VLIBCListDBUnpack(img.data(), static_cast<int>(img.size()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, l_);
    EXPECT_EQ(copy->count, l_->count);
    EXPECT_EQ(copy->mode, l_->mode);
    EXPECT_EQ(copy->free_bytes, l_->free_bytes);
    EXPECT_EQ(std::memcmp(copy, l_, 512), 0);
    // The copy is a working list: it grows and stays sorted.
    for (int i = 0; i < 60; ++i)
        ASSERT_GE(VLIBCSzListPush(&copy, vos_test::Cat({"k", std::to_string(i)}).c_str()), 0);
    // The ten short keys cost 7 bytes apiece and the fifty long ones 8, 470 in all against 469
    // free, so the last push has to grow the block.
    EXPECT_STREQ(VLIBCSzListGet(copy, 0), "ab");
    EXPECT_EQ(VLIBCSzListCaseFind(copy, "b"), 1);
    VLIBCSzListFree(copy);
}

TEST_F(ListImage, MalformedImagesAreRefused) {
    const Bytes good = Pack(l_);
    // The damage is done to an otherwise good image. With 200 items the array would end at 24 +
    // 800 = 824, past the string top at 505; an 'x' over the NUL at 506 makes "B" read on as
    // "Bxc"; offset 510 points at the "b" of "ab".
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
    } const cases[] = {
        {"item offset past the end", [](Bytes &b) { SetWord(b, 24, 4000); }},
        {"item offset into the item array", [](Bytes &b) { SetWord(b, 28, 24); }},
        {"negative item offset", [](Bytes &b) { SetWord(b, 24, 0xFFFFFFF0u); }},
        {"count beyond the string top", [](Bytes &b) { SetWord(b, 4, 200); }},
        {"negative count", [](Bytes &b) { SetWord(b, 4, 0xFFFFFFFFu); }},
        {"total size differs", [](Bytes &b) { SetWord(b, 0, 1024); }},
        {"string top past the end", [](Bytes &b) { SetWord(b, 16, 600); }},
        {"free bytes overstated", [](Bytes &b) { SetWord(b, 8, 490); }},
        {"free bytes understated", [](Bytes &b) { SetWord(b, 8, Word(b, 8) - 1); }},
        {"two items share a string", [](Bytes &b) { SetWord(b, 28, Word(b, 24)); }},
        {"an item starts inside another's string", [](Bytes &b) { SetWord(b, 28, Word(b, 24) + 1); }},
        {"a string runs into the next one", [](Bytes &b) { b[Word(b, 28) + 1] = 'x'; }},
        {"empty byte elsewhere", [](Bytes &b) { SetWord(b, 20, 300); }},
        {"last byte not NUL", [](Bytes &b) { b[511] = 'x'; }},
        {"cut short", [](Bytes &b) { b.resize(20); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = good;
        c.damage(img);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCListDBUnpack(img.data(), static_cast<int>(img.size())), nullptr);
        EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadFormat);
    }
}

// Eight items pointing at one 20-byte string: growing the list copies each of them on its
// own, 160 bytes into a block of 154, unless the image is refused.
TEST(ListImageForeign, ItemsSharingOneStringAreRefusedBeforeAnyGrowth) {
    Bytes img(77, 0);
    // These fields agree with one another: eight items end at 24 + 32 = 56, which is the string
    // top, so zero free bytes is right, and the zero left at 76 both ends the string and serves as
    // the empty byte. What is wrong is the sharing.
    const uint32_t header[] = {77, 8, 0, 0, 56, 76};
    for (int w = 0; w < 6; ++w) SetWord(img, 4 * w, header[w]);
    for (int i = 0; i < 8; ++i) SetWord(img, 24 + 4 * i, 56);
    std::memset(&img[56], 'A', 20);
    VLIBCErrSetCode(0);
    VLIBSzList *l = VLIBCListDBUnpack(img.data(), 77);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadFormat);
    if (l) {  // what the refusal prevents; under the sanitizers this push is the overflow
        (void)VLIBCSzListPush(&l, "x");
        VLIBCSzListFree(l);
    }
    // The same image with the eight strings laid out one after another is a list.
    Bytes good(24 + 32 + 8 * 3 + 1, 0);
    const uint32_t total = static_cast<uint32_t>(good.size());
    // The total is 81, so this is 56, right where the item array ends. The strings "A0" to "A7"
    // start 3 bytes apart, and their NULs are the zeros the vector was filled with.
    const uint32_t top = total - 1 - 8 * 3;
    const uint32_t fields[] = {total, 8, 0, 0, top, total - 1};
    for (int w = 0; w < 6; ++w) SetWord(good, 4 * w, fields[w]);
    for (uint32_t i = 0; i < 8; ++i) {
        SetWord(good, 24 + 4 * i, top + 3 * i);
        good[top + 3 * i] = 'A';
        good[top + 3 * i + 1] = static_cast<unsigned char>('0' + i);
    }
    l = VLIBCListDBUnpack(good.data(), static_cast<int>(total));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(VLIBCSzListPush(&l, "x"), 8);
    EXPECT_STREQ(VLIBCSzListGet(l, 7), "A7");
    EXPECT_STREQ(VLIBCSzListGet(l, 8), "x");
    VLIBCSzListFree(l);
}

TEST(ListImageForeign, SmallHandBuiltImageUnpacksAndGrows) {
    Bytes img(64, 0);
    SetWord(img, 0, 64);  // total size
    SetWord(img, 4, 2);   // count
    SetWord(img, 8, 61 - 24 - 8);
    SetWord(img, 12, 0);
    SetWord(img, 16, 61);  // string top
    SetWord(img, 20, 63);  // empty byte
    SetWord(img, 24, 61);  // "ab"
    // A hole is an item whose offset equals the empty byte's, here also the NUL of "ab".
    SetWord(img, 28, 63);  // a hole
    std::memcpy(&img[61], "ab", 3);
    VLIBSzList *l = VLIBCListDBUnpack(img.data(), 64);
    ASSERT_NE(l, nullptr);
    const std::string big(100, 'z');
    ASSERT_EQ(VLIBCSzListPush(&l, big.c_str()), 2);
    // The push needs 101 + 4 = 105 bytes. Doubling to 128 would leave 128 - 24 - 7 - 4 = 93, too
    // few, so the block doubles again.
    EXPECT_EQ(l->total_size, 256);
    EXPECT_STREQ(VLIBCSzListGet(l, 0), "ab");
    EXPECT_STREQ(VLIBCSzListGet(l, 1), "");
    // The hole must follow the empty byte as the block grows; left at its old offset 63 it would
    // no longer count as a hole.
    EXPECT_EQ(l->items[1], l->empty);
    EXPECT_EQ(VLIBCSzListGet(l, 2), big);
    VLIBCSzListFree(l);
}

TEST_F(ListImage, BadArguments) {
    const Bytes img = Pack(l_);
    struct Case {
        const char *what;
        bool failed;
    } const cases[] = {
        {"pack null", VLIBCListDBPack(nullptr, 512) == nullptr},
        {"pack size 0", VLIBCListDBPack(l_, 0) == nullptr},
        {"pack size beyond the block", VLIBCListDBPack(l_, 1024) == nullptr},
        {"unpack null", VLIBCListDBUnpack(nullptr, 512) == nullptr},
        {"unpack size 0", VLIBCListDBUnpack(img.data(), 0) == nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.failed);
    }
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// Records every put.
class RecordingDB : public VLIBCKeyValueDB {
public:
    int Put(const void *key, int key_len, const void *value, int value_len) override {
        // Keeps the key by its given length, because the terminating NUL is part of what is
        // stored.
        keys.emplace_back(static_cast<const char *>(key), static_cast<size_t>(key_len));
        values.emplace_back(static_cast<const unsigned char *>(value),
                            static_cast<const unsigned char *>(value) + value_len);
        return result;
    }
    std::vector<std::string> keys;
    std::vector<Bytes> values;
    int result = 0;
};

TEST_F(ListImage, StoreUpperCasesTheKeyAndPutsTheImage) {
    struct Case {
        const char *key;
        int prefix;
        // The expected keys hold a NUL, so they are built with a length; a plain literal would end
        // there and lose it. The third case needs a key buffer that allows for upper-casing making
        // the text longer.
        std::string stored;
    } const cases[] = {
        {"shares", 1, std::string("#SHARES\0", 8)},
        {"shares", 0, std::string("SHARES\0", 7)},
        {"\u01F0", 1, std::string("#J\u030C", 4) + '\0'},  // 2 bytes upper-case to 3
        {"", 1, std::string("#\0", 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        RecordingDB db;
        ASSERT_EQ(VLIBCListDBStore(&db, c.key, l_, c.prefix), 0);
        ASSERT_EQ(db.keys.size(), 1u);
        EXPECT_EQ(db.keys[0], c.stored);
        EXPECT_EQ(db.values[0], Pack(l_));
    }
    RecordingDB db;
    ASSERT_EQ(VLIBCListDBSet(&db, "users", l_), 0);
    EXPECT_EQ(db.keys[0], std::string("#USERS\0", 7));
}

TEST_F(ListImage, StoreFailures) {
    RecordingDB db;
    db.result = 5;
    EXPECT_EQ(VLIBCListDBSet(&db, "k", l_), -1);  // the put failed
    EXPECT_EQ(db.keys.size(), 1u);
    RecordingDB ok;
    struct Case {
        VLIBCKeyValueDB *db;
        const char *key;
        const VLIBSzList *list;
    } const cases[] = {{nullptr, "k", l_}, {&ok, nullptr, l_}, {&ok, "k", nullptr}};
    for (const auto &c : cases) {
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCListDBStore(c.db, c.key, c.list, 1), -1);
        EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    }
    EXPECT_EQ(VLIBCListDBSet(&ok, "\xff", l_), -1);  // not UTF-8: cannot be upper-cased
    // The loop above left kErrBadParam behind, so kErrConvert has to come from this call.
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrConvert);
    // Bad arguments and a key that cannot be converted are refused before the database is touched.
    EXPECT_TRUE(ok.keys.empty());
}

}  // namespace
