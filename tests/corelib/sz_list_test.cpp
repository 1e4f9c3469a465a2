/*
 * Exercises a string list that lives in one block: a 24-byte header, 4-byte item offsets growing
 * up and strings growing down from the end. Tests act on a list and then look at the item texts,
 * the number of holes and the free-byte bookkeeping that Consistent checks. Calls that can grow
 * the list take or return its pointer, because the block may move. Sorted lists choose insert
 * positions themselves, and the mode decides which search is accepted. A long random run against a
 * vector model and a table of unions cover how the operations combine.
 */
#include "corelib/sz_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/sz_list_items.h"

namespace {

using Strings = std::vector<std::string>;
using vos_test::Items;

// Pushes while the list is still unsorted, so the given order is kept, then writes the mode
// directly without sorting. Strings out of order for a sorted mode would therefore go unnoticed
// here. The caller frees the list.
VLIBSzList *Make(const Strings &items, int mode = kSzListUnsorted, int size = 0) {
    VLIBSzList *l = VLIBCSzListAlloc(size);
    for (const auto &s : items) EXPECT_GE(VLIBCSzListPush(&l, s.c_str()), 0);
    l->mode = mode;  // items are given in the order the mode wants
    return l;
}

int Holes(const VLIBSzList *l) {
    int n = 0;
    // Compares offsets, not text: a stored "" reads the same as a hole but has an offset of its
    // own.
    for (int i = 0; i < l->count; ++i) n += l->items[i] == l->empty;
    return n;
}

// The bookkeeping every operation must keep: the gap between items and strings is
// exactly the free-byte count, and the hole byte is NUL.
::testing::AssertionResult Consistent(const VLIBSzList *l) {
    // The header takes 24 bytes and an item 4. After "abc" and "de" the string top is 505 and the
    // gap 505 - 24 - 8 = 473, matching 488 - 8 - 7.
    const int gap = l->string_top - 24 - 4 * l->count;
    if (l->free_bytes != gap) {
        return ::testing::AssertionFailure() << "free_bytes " << l->free_bytes << " != gap " << gap;
    }
    if (l->empty != l->total_size - 1 || reinterpret_cast<const char *>(l)[l->empty] != '\0') {
        return ::testing::AssertionFailure() << "hole byte moved or overwritten";
    }
    return ::testing::AssertionSuccess();
}

class ListFixture : public ::testing::Test {
protected:
    void TearDown() override { VLIBCSzListFree(l_); }
    VLIBSzList *l_ = nullptr;
};

TEST(SzListAlloc, SizesAndFreeBytes) {
    struct Case {
        int request;
        int total;
    } const cases[] = {{0, 512}, {100, 512}, {-1, 512}, {4096, 4096}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        VLIBSzList *l = VLIBCSzListAlloc(c.request);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->total_size, c.total);
        EXPECT_EQ(l->free_bytes, c.total - 24);
        EXPECT_EQ(l->count, 0);
        // The top starts at the block's end, not below the empty byte, so the first string's NUL
        // can double as that byte.
        EXPECT_EQ(l->string_top, c.total);
        EXPECT_EQ(l->empty, c.total - 1);
        VLIBCSzListFree(l);
    }
}

TEST_F(ListFixture, EachStringCostsItsLengthPlusNulPlusFour) {
    l_ = VLIBCSzListAlloc(100);
    ASSERT_EQ(VLIBCSzListPush(&l_, "abc"), 0);
    EXPECT_EQ(l_->free_bytes, 488 - 8);
    EXPECT_EQ(l_->string_top, 512 - 4);  // the first string ends on the block's last byte
    ASSERT_EQ(VLIBCSzListPush(&l_, "de"), 1);
    EXPECT_EQ(l_->free_bytes, 488 - 8 - 7);
    EXPECT_EQ(Items(l_), (Strings{"abc", "de"}));
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, InsertPastTheEndLeavesHoles) {
    l_ = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListInsert(&l_, 5, "x"), 5);
    EXPECT_EQ(l_->count, 6);
    EXPECT_EQ(l_->free_bytes, 488 - (2 + 4 + 4 * 5));
    EXPECT_EQ(Items(l_), (Strings{"", "", "", "", "", "x"}));
    EXPECT_EQ(Holes(l_), 5);
    EXPECT_EQ(VLIBCSzListFind(l_, ""), -1);  // holes are not found
    EXPECT_EQ(VLIBCSzListFind(l_, "x"), 5);
    // A real "" is an item, also when it is the first string stored in the block.
    ASSERT_EQ(VLIBCSzListInsert(&l_, 2, ""), 2);
    EXPECT_EQ(Holes(l_), 5);
    // The search passes over the holes at 0 and 1, although they read as "" too.
    EXPECT_EQ(VLIBCSzListFind(l_, ""), 2);
    VLIBCSzListCompact(l_);
    EXPECT_EQ(Items(l_), (Strings{"", "x"}));
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, EmptyStringIsARealItem) {
    l_ = VLIBCSzListAlloc(0);
    // At the very end of the block the single NUL of "" would get offset 511, the mark of a hole,
    // so as the first string it must be given another offset.
    ASSERT_EQ(VLIBCSzListPush(&l_, ""), 0);
    ASSERT_EQ(VLIBCSzListPush(&l_, "a"), 1);
    EXPECT_EQ(Holes(l_), 0);
    EXPECT_EQ(VLIBCSzListFind(l_, ""), 0);
    VLIBCSzListSort(l_, kSzListSorted);
    EXPECT_EQ(Items(l_), (Strings{"", "a"}));
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, SortedInsertIgnoresIndexAndPutsDuplicatesFirst) {
    struct Case {
        int mode;
        Strings inserts;
        Strings want;
    } const cases[] = {
        {kSzListSorted, {"m", "b", "z", "a"}, {"a", "b", "m", "z"}},
        {kSzListSorted, {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        {kSzListCaseSorted, {"b", "C", "a"}, {"a", "b", "C"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        VLIBCSzListFree(l_);
        l_ = VLIBCSzListAlloc(0);
        // Sorting the empty list sets its mode, so the inserts below find their own places; in an
        // unsorted list index 99 would leave holes.
        VLIBCSzListSort(l_, c.mode);
        for (const auto &s : c.inserts) ASSERT_GE(VLIBCSzListInsert(&l_, 99, s.c_str()), 0);
        EXPECT_EQ(Items(l_), c.want);
        EXPECT_EQ(l_->count, static_cast<int>(c.want.size()));  // no holes from index 99
    }
    VLIBCSzListFree(l_);
    l_ = Make({"a", "b", "c"}, kSzListSorted);
    // Two equal strings can be told apart only by address. The pointer stays good because the
    // insert fits in the block.
    const char *old_b = VLIBCSzListGet(l_, 1);
    ASSERT_EQ(VLIBCSzListInsert(&l_, 0, "b"), 1);
    EXPECT_EQ(VLIBCSzListGet(l_, 2), old_b);  // the new copy went before the existing one
    EXPECT_EQ(Items(l_), (Strings{"a", "b", "b", "c"}));
}

// An unsorted list gives the first match, so case find returns "Abc" at 1 although "abc" at 2 is
// the exact one. A sorted list accepts just the search that goes with its order.
TEST_F(ListFixture, FindAndCaseFindByMode) {
    struct Case {
        int mode;
        Strings items;
        const char *needle;
        int find;
        int case_find;
    } const cases[] = {
        {kSzListUnsorted, {"x", "Abc", "abc"}, "abc", 2, 1},
        {kSzListUnsorted, {"x", "y"}, "q", -1, -1},
        {kSzListSorted, {"a", "b", "c", "d"}, "c", 2, -1},  // case find refused
        {kSzListSorted, {"a", "b", "c", "d"}, "bb", -1, -1},
        {kSzListCaseSorted, {"a", "B", "c"}, "b", -1, 1},  // find refused
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.needle);
        VLIBCSzListFree(l_);
        l_ = Make(c.items, c.mode);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCSzListFind(l_, c.needle), c.find);
        // A miss and a refusal both return -1; the error code separates them, which is why it is
        // cleared before each search.
        EXPECT_EQ(VLIBCErrGet(), c.mode == kSzListCaseSorted ? vlibc::kErrBadParam : 0);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCSzListCaseFind(l_, c.needle), c.case_find);
        EXPECT_EQ(VLIBCErrGet(), c.mode == kSzListSorted ? vlibc::kErrBadParam : 0);
    }
}

TEST_F(ListFixture, RemoveShiftClear) {
    l_ = Make({"a", "b", "c"});
    const int free_before = l_->free_bytes;
    EXPECT_STREQ(VLIBCSzListRemove(l_, 1), "b");
    EXPECT_EQ(l_->free_bytes, free_before + 4);  // the string's bytes are not reclaimed
    EXPECT_STREQ(VLIBCSzListShift(l_), "a");
    EXPECT_EQ(Items(l_), (Strings{"c"}));
    EXPECT_TRUE(Consistent(l_));
    for (int bad : {-1, 1}) {
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCSzListRemove(l_, bad), nullptr);
        EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    }
    l_->mode = kSzListSorted;
    VLIBCSzListClear(l_);
    EXPECT_EQ(l_->count, 0);
    // Unlike Remove, Clear gives back the string bytes as well.
    EXPECT_EQ(l_->free_bytes, 512 - 24);
    EXPECT_EQ(l_->mode, kSzListSorted);
    EXPECT_EQ(VLIBCSzListShift(l_), nullptr);
    EXPECT_EQ(VLIBCSzListGet(l_, 0), nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, BadArguments) {
    l_ = VLIBCSzListAlloc(0);
    VLIBSzList *null_list = nullptr;
    struct Case {
        const char *what;
        int rc;
    } const cases[] = {
        {"insert null address", VLIBCSzListInsert(nullptr, 0, "a")},
        {"insert null list", VLIBCSzListInsert(&null_list, 0, "a")},
        {"insert null string", VLIBCSzListInsert(&l_, 0, nullptr)},
        {"insert negative index", VLIBCSzListInsert(&l_, -1, "a")},
        {"push null", VLIBCSzListPush(&l_, nullptr)},
        {"find null", VLIBCSzListFind(nullptr, "a")},
        {"case find null", VLIBCSzListCaseFind(l_, nullptr)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.rc, -1);
    }
    EXPECT_EQ(l_->count, 0);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

TEST_F(ListFixture, SortCompactsOnlyFromUnsorted) {
    l_ = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListInsert(&l_, 3, "b"), 3);
    ASSERT_EQ(VLIBCSzListPush(&l_, "C"), 4);
    ASSERT_EQ(VLIBCSzListPush(&l_, "a"), 5);
    VLIBCSzListSort(l_, kSzListSorted);
    EXPECT_EQ(Items(l_), (Strings{"C", "a", "b"}));
    EXPECT_EQ(l_->mode, kSzListSorted);
    EXPECT_TRUE(Consistent(l_));
    VLIBCSzListSort(l_, kSzListCaseSorted);  // already sorted: only the mode changes
    EXPECT_EQ(Items(l_), (Strings{"C", "a", "b"}));
    EXPECT_EQ(l_->mode, kSzListCaseSorted);
    // The switch to unsorted makes the next call sort again; going straight from one sorted mode
    // to the other kept the old order above.
    VLIBCSzListSort(l_, kSzListUnsorted);
    VLIBCSzListSort(l_, kSzListCaseSorted);
    EXPECT_EQ(Items(l_), (Strings{"a", "b", "C"}));
}

TEST_F(ListFixture, CaseSortKeepsInvalidUtf8WithoutCrashing) {
    l_ = Make({"b", "\xff", "a", "\xfe", "B"});
    VLIBCSzListSort(l_, kSzListCaseSorted);
    Strings got = Items(l_);
    // Where the invalid strings end up is left open; putting a copy in byte order checks just that
    // no item was lost or changed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Strings{"B", "a", "b", "\xfe", "\xff"}));
}

TEST_F(ListFixture, GrowthDoublesAndKeepsEverything) {
    l_ = VLIBCSzListAlloc(0);
    Strings want;
    for (int i = 0; i < 200; ++i) {
        want.push_back("item-" + std::to_string(i));
        ASSERT_EQ(VLIBCSzListPush(&l_, want.back().c_str()), i);
    }
    EXPECT_EQ(Items(l_), want);
    // The strings cost 10 * 11 + 90 * 12 + 100 * 13 = 2490 bytes, 2514 with the header. That is
    // too much for 2048, so 512 doubles three times.
    EXPECT_EQ(l_->total_size, 4096);
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, ExactlyEnoughRoomDoesNotExpand) {
    l_ = VLIBCSzListAlloc(0);
    const std::string fill(488 - 4 - 1 - 10, 'f');
    ASSERT_EQ(VLIBCSzListPush(&l_, fill.c_str()), 0);
    ASSERT_EQ(l_->free_bytes, 10);
    ASSERT_EQ(VLIBCSzListPush(&l_, "12345"), 1);  // needs 6 + 4 = 10
    EXPECT_EQ(l_->total_size, 512);
    EXPECT_EQ(l_->free_bytes, 0);
    // Even "" needs 1 + 4 = 5 bytes, and none are left.
    ASSERT_EQ(VLIBCSzListPush(&l_, ""), 2);
    EXPECT_EQ(l_->total_size, 1024);
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, ExpandReclaimsRemovedStringsAndKeepsHoles) {
    l_ = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListInsert(&l_, 1, "keep"), 1);
    ASSERT_EQ(VLIBCSzListPush(&l_, "gone-gone"), 2);
    ASSERT_NE(VLIBCSzListRemove(l_, 2), nullptr);
    l_ = VLIBCSzListExpand(l_);
    ASSERT_NE(l_, nullptr);
    EXPECT_EQ(l_->total_size, 1024);
    EXPECT_EQ(Holes(l_), 1);
    EXPECT_EQ(Items(l_), (Strings{"", "keep"}));
    // Comes to 987: the hole's item and "keep" are charged, while the 10 bytes of the removed
    // string, which Remove does not reclaim, are free again.
    EXPECT_EQ(l_->free_bytes, 1024 - 24 - 4 - (5 + 4));
    EXPECT_TRUE(Consistent(l_));
}

TEST_F(ListFixture, InsertingItsOwnStringAcrossExpansion) {
    l_ = VLIBCSzListAlloc(0);
    const std::string big(300, 'q');
    // Costs 305 of the 488 bytes, so 183 are left and the second copy forces growth. Its source
    // then lies in the block being replaced, which must stay readable until the string has been
    // copied.
    ASSERT_EQ(VLIBCSzListPush(&l_, big.c_str()), 0);
    ASSERT_EQ(VLIBCSzListPush(&l_, VLIBCSzListGet(l_, 0)), 1);  // expands while reading the old block
    EXPECT_EQ(Items(l_), (Strings{big, big}));
}

// Random inserts (also past the end), removes, shifts, compactions and clears against a
// vector model in which std::nullopt stands for a hole.
TEST_F(ListFixture, AgreesWithAVectorOverRandomOperations) {
    std::mt19937 rng(1215);
    std::vector<std::optional<std::string>> model;
    l_ = VLIBCSzListAlloc(0);
    for (int step = 0; step < 5000; ++step) {
        const unsigned op = rng() % 100;
        const int count = static_cast<int>(model.size());
        if (op < 55) {
            // At most count + 2, so an insert can leave up to two holes before its string.
            const int index = static_cast<int>(rng() % (count + 3));
            // Lengths run from 0 to 11, so real empty strings turn up beside holes.
            const std::string s(rng() % 12, static_cast<char>('a' + rng() % 26));
            ASSERT_EQ(VLIBCSzListInsert(&l_, index, s.c_str()), index);
            if (index < count) {
                model.insert(model.begin() + index, s);
            } else {
                // The resize fills the skipped slots with nullopt, the model's hole; when index
                // equals count it adds none.
                model.resize(static_cast<size_t>(index));
                model.push_back(s);
            }
        } else if (op < 85) {
            if (count == 0) continue;
            const int index = static_cast<int>(rng() % count);
            const char *removed = VLIBCSzListRemove(l_, index);
            ASSERT_NE(removed, nullptr);
            EXPECT_EQ(removed, model[index].value_or(""));
            model.erase(model.begin() + index);
        } else if (op < 95) {
            VLIBCSzListCompact(l_);
            std::erase(model, std::nullopt);
        } else if (op < 98) {
            if (count > 0) {
                ASSERT_NE(VLIBCSzListShift(l_), nullptr);
                model.erase(model.begin());
            }
        } else {
            VLIBCSzListClear(l_);
            model.clear();
        }
        ASSERT_EQ(l_->count, static_cast<int>(model.size()));
        ASSERT_TRUE(Consistent(l_));
    }
    for (int i = 0; i < l_->count; ++i) {
        // Text alone cannot tell a hole from "", so the item's offset is checked against the model
        // as well.
        EXPECT_EQ(l_->items[i] == l_->empty, !model[i].has_value()) << i;
        EXPECT_EQ(VLIBCSzListGet(l_, i), model[i].value_or("")) << i;
    }
}

struct UnionCase {
    // Becomes part of the test's name, so gtest needs it unique and made of letters, digits or
    // underscores.
    const char *name;
    Strings target;
    int target_mode;
    Strings other;
    int other_mode;
    Strings want;
};

// Names the case in test output instead of dumping the struct's bytes.
void PrintTo(const UnionCase &c, std::ostream *os) { *os << c.name; }

class ListUnion : public ::testing::TestWithParam<UnionCase> {};

TEST_P(ListUnion, Result) {
    const UnionCase &c = GetParam();
    VLIBSzList *t = Make(c.target, c.target_mode);
    VLIBSzList *o = Make(c.other, c.other_mode);
    ASSERT_NE(VLIBCSzListOr(&t, o, 0), nullptr);
    EXPECT_EQ(Items(t), c.want);
    EXPECT_EQ(t->mode, c.target_mode);
    EXPECT_EQ(Holes(t), 0);
    EXPECT_TRUE(Consistent(t));
    VLIBCSzListFree(t);
    VLIBCSzListFree(o);
}

// The modes decide whose copy of a shared string survives. An unsorted target with an unsorted
// list keeps its items and gains the missing ones, once each. With a sorted list it drops its own
// matches and takes that list whole: "z", "b", "q" with "a", "b", "c" gives "z", "q", "a", "b",
// "c". A sorted target keeps its own spelling, so "a", "C" with "A", "b", "c" gives "a", "b", "C".
INSTANTIATE_TEST_SUITE_P(
    FourCases, ListUnion,
    ::testing::Values(
        UnionCase{"UnsortedUnsorted", {"c", "a"}, 0, {"b", "a", "b", "d"}, 0, {"c", "a", "b", "d"}},
        UnionCase{"UnsortedIntoEmpty", {}, 0, {"x", "y"}, 0, {"x", "y"}},
        UnionCase{"UnsortedSorted", {"z", "b", "q"}, 0, {"a", "b", "c"}, 1, {"z", "q", "a", "b", "c"}},
        UnionCase{"UnsortedCaseSorted", {"B", "x"}, 0, {"a", "b"}, 0x10, {"x", "a", "b"}},
        UnionCase{"SortedUnsorted", {"b", "d"}, 1, {"e", "a", "b", "a"}, 0, {"a", "b", "d", "e"}},
        UnionCase{"CaseSortedUnsorted", {"a", "C"}, 0x10, {"c", "B"}, 0, {"a", "B", "C"}},
        UnionCase{
            "BothSorted", {"b", "d", "f"}, 1, {"a", "b", "c", "f", "g"}, 1, {"a", "b", "c", "d", "f", "g"}},
        UnionCase{"BothCaseSorted", {"a", "C"}, 0x10, {"A", "b", "c"}, 0x10, {"a", "b", "C"}}),
    [](const ::testing::TestParamInfo<UnionCase> &info) { return std::string(info.param.name); });

TEST_F(ListFixture, UnionRefusals) {
    l_ = Make({"a"}, kSzListSorted);
    VLIBSzList *o = Make({"b"}, kSzListCaseSorted);
    VLIBSzList *null_list = nullptr;
    for (VLIBSzList **t : {&null_list, &l_}) {
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCSzListOr(t, o, 0), nullptr);  // null target, then mismatched sort modes
        EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    }
    EXPECT_EQ(VLIBCSzListOr(&l_, nullptr, 0), nullptr);
    EXPECT_EQ(Items(l_), (Strings{"a"}));
    VLIBCSzListFree(o);
}

TEST_F(ListFixture, UnionMovesTargetAndWithItself) {
    l_ = VLIBCSzListAlloc(0);
    ASSERT_EQ(VLIBCSzListInsert(&l_, 1, "a"), 1);  // a hole, compacted away by the union
    Strings many;
    VLIBSzList *o = VLIBCSzListAlloc(0);
    for (int i = 0; i < 100; ++i) {
        many.push_back("other-" + std::to_string(i));
        ASSERT_GE(VLIBCSzListPush(&o, many.back().c_str()), 0);
    }
    VLIBSzList *before = l_;
    VLIBSzList *r = VLIBCSzListOr(&l_, o, 0);
    // The 100 strings cost 10 * 12 + 90 * 13 = 1290 bytes, more than a 512-byte block holds, so
    // the target has to grow. Just the addresses are compared, since the old block may be gone.
    EXPECT_NE(l_, before);
    EXPECT_EQ(r, l_);
    Strings want{"a"};
    want.insert(want.end(), many.begin(), many.end());
    EXPECT_EQ(Items(l_), want);
    // The list is target and source at once: its items are already present, so nothing is added
    // and the block stays where it is.
    EXPECT_EQ(VLIBCSzListOr(&l_, l_, 0), l_);
    EXPECT_EQ(Items(l_), want);
    VLIBCSzListFree(o);
}

}  // namespace
