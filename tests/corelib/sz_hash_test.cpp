#include "corelib/sz_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/text_cat.h"

namespace {

struct HashDeleter {
    void operator()(VLIBSzHash *h) const { VLIBCSzHashFree(h); }
};

// Owns a hash; Set() goes through the caller-pointer interface the way callers do.
class HashFixture : public ::testing::Test {
protected:
    void SetUp() override {
        h_ = VLIBCSzHashAlloc(0);
        ASSERT_NE(h_, nullptr);
    }
    void TearDown() override { VLIBCSzHashFree(h_); }
    int Set(const std::string &k, const std::string &v) {
        return VLIBCSzHashSetValue(&h_, k.c_str(), v.c_str());
    }
    std::vector<std::string> Keys() {
        VLIBSzList *l = VLIBCSzListAlloc(0);
        EXPECT_GE(VLIBCSzHashEnumKey(h_, &l), 0);
        std::vector<std::string> out;
        for (int i = 0; i < l->count; ++i) out.emplace_back(VLIBCSzListGet(l, i));
        VLIBCSzListFree(l);
        return out;
    }
    VLIBSzHash *h_ = nullptr;
};

TEST(SzHashAlloc, MinimumAndRequestedStringArea) {
    struct Case {
        int request;
        int capacity;
    } const cases[] = {{0, 512}, {-5, 512}, {100, 512}, {512, 512}, {1024, 1024}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        std::unique_ptr<VLIBSzHash, HashDeleter> h(VLIBCSzHashAlloc(c.request));
        ASSERT_TRUE(h);
        EXPECT_EQ(h->slot_count, 31);
        EXPECT_EQ(h->capacity, c.capacity);
        EXPECT_EQ(h->free_bytes, c.capacity);
        EXPECT_EQ(h->used, 0);
    }
}

// The home slot is the little-endian word sum modulo the slot count; into an empty hash
// every key lands on its home slot.
TEST_F(HashFixture, KeysLandOnTheirHomeSlot) {
    struct Case {
        const char *key;
        int slot;
    } const cases[] = {
        {"", 0},         {"a", 4},
        {"ab", 13},      {"abcd", 13},
        {"abcde", 21},   {"key", 10},
        {"hostname", 1}, {"\xff\xff\xff\xff\xff", 6},  // 0xFFFFFFFF + 0xFF wraps to 0xFE
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        VLIBCSzHashFree(h_);
        h_ = VLIBCSzHashAlloc(0);
        EXPECT_EQ(Set(c.key, "v"), c.slot);
        EXPECT_STREQ(VLIBCSzHashGetValue(h_, c.key), "v");
    }
}

// "a", "#" and "B" all have home slot 4 of 31.
TEST_F(HashFixture, CollisionsProbeForwardAndDeletedSlotsKeepProbing) {
    EXPECT_EQ(Set("a", "1"), 4);
    EXPECT_EQ(Set("#", "2"), 5);
    EXPECT_EQ(Set("B", "3"), 6);
    EXPECT_STREQ(VLIBCSzHashRemoveKey(h_, "#"), "2");
    EXPECT_EQ(h_->used, 2);
    EXPECT_STREQ(VLIBCSzHashGetValue(h_, "B"), "3");  // found past the deleted slot 5
    EXPECT_EQ(VLIBCSzHashGetValue(h_, "#"), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(h_, "#"), nullptr);
    EXPECT_EQ(Set("#", "2"), 5);  // first free slot after home
    EXPECT_EQ(Keys(), (std::vector<std::string>{"a", "#", "B"}));
}

TEST_F(HashFixture, ReaddedKeyMovesAndChangesEnumerationOrder) {
    ASSERT_EQ(Set("a", "1"), 4);
    ASSERT_EQ(Set("#", "2"), 5);
    ASSERT_EQ(Set("B", "3"), 6);
    ASSERT_NE(VLIBCSzHashRemoveKey(h_, "a"), nullptr);
    EXPECT_EQ(Set("a", "1"), 7);  // a deleted home slot is not reused
    EXPECT_EQ(Keys(), (std::vector<std::string>{"#", "B", "a"}));
}

TEST_F(HashFixture, ClearMakesSlotsDeletedNotEmpty) {
    ASSERT_EQ(Set("a", "1"), 4);
    ASSERT_EQ(Set("#", "2"), 5);
    VLIBCSzHashClear(h_);
    EXPECT_EQ(h_->used, 0);
    EXPECT_EQ(h_->free_bytes, h_->capacity);
    EXPECT_EQ(h_->slot_count, 31);
    EXPECT_EQ(VLIBCSzHashGetValue(h_, "a"), nullptr);
    EXPECT_EQ(VLIBCSzHashEnumKey(h_, nullptr), 0);
    // Slot 4 is deleted, not empty: "a" goes to the first non-live slot after it.
    EXPECT_EQ(Set("a", "x"), 5);
    EXPECT_STREQ(VLIBCSzHashGetValue(h_, "a"), "x");
}

TEST_F(HashFixture, AllRemovedStillProbesThroughDeletedSlots) {
    ASSERT_EQ(Set("a", "1"), 4);
    ASSERT_EQ(Set("#", "2"), 5);
    ASSERT_EQ(Set("B", "3"), 6);
    for (const char *k : {"a", "#", "B"}) ASSERT_NE(VLIBCSzHashRemoveKey(h_, k), nullptr);
    EXPECT_EQ(h_->used, 0);
    EXPECT_EQ(Set("B", "4"), 5);
    EXPECT_STREQ(VLIBCSzHashGetValue(h_, "B"), "4");
    EXPECT_EQ(VLIBCSzHashEnumKey(h_, nullptr), 1);
}

TEST_F(HashFixture, ReplacingValueInPlaceOrWithNewBytes) {
    const int slot = Set("key", "hello");
    const int free_after_add = h_->free_bytes;
    EXPECT_EQ(free_after_add, 512 - 4 - 6);
    const char *stored = VLIBCSzHashGetValue(h_, "key");

    EXPECT_EQ(Set("key", "bye"), slot);  // shorter: same bytes, nothing consumed
    EXPECT_EQ(VLIBCSzHashGetValue(h_, "key"), stored);
    EXPECT_STREQ(stored, "bye");
    EXPECT_EQ(h_->free_bytes, free_after_add);

    EXPECT_EQ(Set("key", "goodbye"), slot);  // longer: new bytes, the old ones are dead
    EXPECT_NE(VLIBCSzHashGetValue(h_, "key"), stored);
    EXPECT_STREQ(VLIBCSzHashGetValue(h_, "key"), "goodbye");
    EXPECT_EQ(h_->free_bytes, free_after_add - 8);
    EXPECT_EQ(h_->used, 1);
}

TEST_F(HashFixture, SlotCountGrowsAtTheQuarterMark) {
    struct Step {
        int inserted;
        int slots;
    } const steps[] = {{24, 31}, {25, 119}, {90, 119}, {91, 471}};
    int n = 0;
    for (const auto &s : steps) {
        for (; n < s.inserted; ++n) ASSERT_GE(Set(vos_test::Cat({"k", std::to_string(n)}), "v"), 0);
        SCOPED_TRACE(s.inserted);
        EXPECT_EQ(h_->slot_count, s.slots);
        EXPECT_EQ(h_->used, s.inserted);
    }
    for (int i = 0; i < n; ++i)
        EXPECT_STREQ(VLIBCSzHashGetValue(h_, vos_test::Cat({"k", std::to_string(i)}).c_str()), "v");
    EXPECT_EQ(VLIBCSzHashEnumKey(h_, nullptr), n);
}

TEST_F(HashFixture, StringAreaGrowsFromAverageEntrySize) {
    const std::string big(300, 'x');
    ASSERT_GE(Set("a", big), 0);  // 2 + 301 bytes
    EXPECT_EQ(h_->free_bytes, 512 - 303);
    VLIBSzHash *before = h_;
    ASSERT_GE(Set("b", big), 0);  // 303 > 209 free: rebuild
    EXPECT_NE(h_, before);
    // capacity + need + (capacity / used) * (N - used) = 512 + 303 + 512 * 30
    EXPECT_EQ(h_->capacity, 512 + 303 + 512 * 30);
    EXPECT_EQ(h_->slot_count, 31);
    EXPECT_EQ(h_->free_bytes, h_->capacity - 2 * 303);
    EXPECT_EQ(VLIBCSzHashGetValue(h_, "a"), std::string(big));
}

TEST_F(HashFixture, ValueTakenFromTheSameHashSurvivesRebuild) {
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(Set(vos_test::Cat({"k", std::to_string(i)}), vos_test::Cat({"value", std::to_string(i)})),
                  0);
    VLIBSzHash *before = h_;
    // The 25th insert rebuilds; key and value both point into the old block.
    ASSERT_GE(VLIBCSzHashSetValue(&h_, VLIBCSzHashGetValue(h_, "k3"), VLIBCSzHashGetValue(h_, "k7")), 0);
    EXPECT_NE(h_, before);
    EXPECT_STREQ(VLIBCSzHashGetValue(h_, "value3"), "value7");
}

// Random sets, removes and clears against std::map, with a small key pool so that keys
// collide, get deleted and come back; values of varying length exercise in-place
// replacement, dead bytes and both kinds of rebuild.
TEST_F(HashFixture, AgreesWithAMapOverRandomOperations) {
    std::mt19937 rng(20261215);
    std::map<std::string, std::string> model;
    for (int step = 0; step < 20000; ++step) {
        const std::string key = vos_test::Cat({"k", std::to_string(rng() % 300)});
        const unsigned op = rng() % 100;
        if (op < 60) {
            const std::string value(rng() % 40, static_cast<char>('a' + rng() % 26));
            ASSERT_GE(Set(key, value), 0);
            model[key] = value;
        } else if (op < 99) {
            const char *removed = VLIBCSzHashRemoveKey(h_, key.c_str());
            auto it = model.find(key);
            ASSERT_EQ(removed != nullptr, it != model.end()) << key;
            if (it != model.end()) {
                EXPECT_EQ(removed, it->second);
                model.erase(it);
            }
        } else {
            VLIBCSzHashClear(h_);
            model.clear();
        }
        ASSERT_EQ(h_->used, static_cast<int>(model.size()));
        ASSERT_GE(h_->free_bytes, 0);
    }
    for (const auto &[k, v] : model) EXPECT_EQ(VLIBCSzHashGetValue(h_, k.c_str()), v) << k;
    std::vector<std::string> keys = Keys();
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> want;
    for (const auto &kv : model) want.push_back(kv.first);
    EXPECT_EQ(keys, want);
}

// A plain model of the placement rules: home slot by word sum, linear probing that walks
// every slot, no help from any index. The library must agree with it slot for slot, since
// slot order is the order of every written section.
class ReferenceHash {
public:
    enum class State { kEmpty, kDeleted, kLive };
    struct Slot {
        State state = State::kEmpty;
        std::string key, value;
    };

    ReferenceHash() : slots_(31) {}

    int64_t capacity = 512;
    int64_t free_bytes = 512;
    int64_t used = 0;
    const std::vector<Slot> &slots() const { return slots_; }

    int Set(const std::string &key, const std::string &value) {
        int i = InsertPosition(key);
        const bool present = slots_[static_cast<size_t>(i)].state == State::kLive;
        if (present && value.size() <= slots_[static_cast<size_t>(i)].value.size()) {
            slots_[static_cast<size_t>(i)].value = value;
            return i;
        }
        const int64_t need = present ? static_cast<int64_t>(value.size()) + 1
                                     : static_cast<int64_t>(key.size() + value.size()) + 2;
        if (Grow(need)) i = InsertPosition(key);
        Slot &s = slots_[static_cast<size_t>(i)];
        if (!present) {
            s.key = key;
            ++used;
        }
        s.state = State::kLive;
        s.value = value;
        free_bytes -= need;
        return i;
    }

    const std::string *Get(const std::string &key) const {
        const int i = Lookup(key);
        return i < 0 ? nullptr : &slots_[static_cast<size_t>(i)].value;
    }

    bool Remove(const std::string &key) {
        const int i = Lookup(key);
        if (i < 0) return false;
        slots_[static_cast<size_t>(i)].state = State::kDeleted;
        --used;
        return true;
    }

    void Clear() {
        for (Slot &s : slots_) {
            if (s.state == State::kLive) s.state = State::kDeleted;
        }
        free_bytes = capacity;
        used = 0;
    }

private:
    int N() const { return static_cast<int>(slots_.size()); }

    int Home(const std::string &key) const {
        uint32_t sum = 0;
        for (size_t i = 0; i < key.size(); ++i)
            sum += static_cast<uint32_t>(static_cast<unsigned char>(key[i])) << (8 * (i % 4));
        return static_cast<int>(sum % static_cast<uint32_t>(N()));
    }

    bool LiveWith(int i, const std::string &key) const {
        const Slot &s = slots_[static_cast<size_t>(i)];
        return s.state == State::kLive && s.key == key;
    }

    int Lookup(const std::string &key) const {
        const int h = Home(key);
        if (LiveWith(h, key)) return h;
        if (slots_[static_cast<size_t>(h)].state == State::kEmpty) return -1;
        for (int i = (h + 1) % N(); i != h; i = (i + 1) % N()) {
            if (LiveWith(i, key)) return i;
            if (slots_[static_cast<size_t>(i)].state == State::kEmpty) return -1;
        }
        return -1;
    }

    int InsertPosition(const std::string &key) const {
        const int h = Home(key);
        if (slots_[static_cast<size_t>(h)].state == State::kEmpty || LiveWith(h, key)) return h;
        int remembered = -1;
        for (int i = (h + 1) % N(); i != h; i = (i + 1) % N()) {
            if (LiveWith(i, key)) return i;
            const State st = slots_[static_cast<size_t>(i)].state;
            if (st != State::kLive && remembered < 0) remembered = i;
            if (st == State::kEmpty) break;
        }
        return remembered;
    }

    // True when the hash was rebuilt.
    bool Grow(int64_t need) {
        const int64_t n = N();
        const int64_t f = n - used;
        const int64_t new_n = (static_cast<double>(f) / static_cast<double>(n) < 0.25) ? 4 * n - 5 : n;
        if (free_bytes > need && new_n == n) return false;
        if (free_bytes <= need) capacity = capacity + need + (used > 0 ? capacity / used : need) * f;
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(static_cast<size_t>(new_n), Slot{});
        used = 0;
        free_bytes = capacity;
        for (const Slot &s : old) {
            if (s.state != State::kLive) continue;
            Slot &d = slots_[static_cast<size_t>(InsertPosition(s.key))];
            d = Slot{State::kLive, s.key, s.value};
            free_bytes -= static_cast<int64_t>(s.key.size() + s.value.size()) + 2;
            ++used;
        }
        return true;
    }

    std::vector<Slot> slots_;
};

// Every slot of the library's hash against the model: live or not, deleted or empty, key
// and value; and the sizes.
void ExpectSameSlots(const VLIBSzHash *h, const ReferenceHash &ref) {
    ASSERT_EQ(h->slot_count, static_cast<int>(ref.slots().size()));
    ASSERT_EQ(h->used, ref.used);
    ASSERT_EQ(h->capacity, ref.capacity);
    ASSERT_EQ(h->free_bytes, ref.free_bytes);
    for (int i = 0; i < h->slot_count; ++i) {
        const VLIBSzHashSlot &s = h->slots[i];
        const ReferenceHash::Slot &r = ref.slots()[static_cast<size_t>(i)];
        SCOPED_TRACE(i);
        switch (r.state) {
            case ReferenceHash::State::kEmpty:
                ASSERT_EQ(s.key, nullptr);
                ASSERT_EQ(s.value, nullptr);
                break;
            case ReferenceHash::State::kDeleted:
                ASSERT_EQ(s.key, nullptr);
                ASSERT_NE(s.value, nullptr);
                break;
            case ReferenceHash::State::kLive:
                ASSERT_NE(s.key, nullptr);
                ASSERT_EQ(std::string(s.key), r.key);
                ASSERT_EQ(std::string(s.value), r.value);
                break;
        }
    }
}

// Random key sets (from a few keys to thousands, short keys and long ones whose word sums
// cluster) through interleaved sets, removes, lookups and clears: every answer, every slot
// and the written section agree with the model, so the order of written files is the one
// the placement rules give.
TEST(SzHashReference, SlotOrderAndContentsMatchThePlainAlgorithm) {
    struct Case {
        uint32_t seed;
        int pool;  // distinct keys in play
        int steps;
        int set_pct;  // the rest: removes, then about one clear in `clear_every` steps
        int clear_every;
        enum Keys { kShort, kLong, kClustered } keys;
    } const cases[] = {
        {1, 8, 3000, 60, 500, Case::kShort},
        {2, 40, 6000, 55, 2000, Case::kShort},
        {3, 300, 20000, 60, 5000, Case::kShort},
        {4, 300, 20000, 40, 0, Case::kLong},
        {5, 3000, 30000, 80, 0, Case::kShort},
        {6, 3000, 30000, 70, 12000, Case::kLong},
        // About 1,300 live of 1,879 slots in one run, keys coming and going: whole stretches
        // of live slots open and close again.
        {7, 1500, 20000, 85, 0, Case::kClustered},
        {8, 1500, 20000, 85, 9000, Case::kClustered},
        {9, 5000, 12000, 90, 0, Case::kClustered},  // 7,511 slots: past the first 4,096
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed);
        std::vector<std::string> pool;
        for (int i = 0; i < c.pool; ++i) {
            if (c.keys == Case::kClustered) {
                // Two words whose bytes cancel in the sum (a and b up and down), plus one of
                // 16 small offsets: all keys have one of 16 neighbouring home slots.
                const int a = i % 90, b = i / 90 % 60, off = i % 16;
                const char bytes[] = {static_cast<char>(0x21 + a),
                                      static_cast<char>(0x21 + b),
                                      'x',
                                      'x',
                                      static_cast<char>(0x7e - a + off),
                                      static_cast<char>(0x7e - b),
                                      'y',
                                      'y',
                                      '\0'};
                pool.emplace_back(bytes);
            } else {
                // Long keys share their head: their word sums differ in a few digits only.
                pool.push_back(c.keys == Case::kLong
                                   ? vos_test::Cat({"schedule_task_parameter_", std::to_string(i * 7)})
                                   : vos_test::Cat({"k", std::to_string(i)}));
            }
        }
        pool.push_back("");  // the empty key, home slot 0
        VLIBSzHash *h = VLIBCSzHashAlloc(0);
        ASSERT_NE(h, nullptr);
        std::unique_ptr<VLIBSzHash *, void (*)(VLIBSzHash **)> guard(
            &h, [](VLIBSzHash **p) { VLIBCSzHashFree(*p); });
        ReferenceHash ref;
        for (int step = 0; step < c.steps; ++step) {
            const std::string &key = pool[rng() % pool.size()];
            const int op = static_cast<int>(rng() % 100);
            if (c.clear_every > 0 && rng() % static_cast<uint32_t>(c.clear_every) == 0) {
                VLIBCSzHashClear(h);
                ref.Clear();
            } else if (op < c.set_pct) {
                const std::string value(rng() % 30, static_cast<char>('a' + rng() % 26));
                ASSERT_EQ(VLIBCSzHashSetValue(&h, key.c_str(), value.c_str()), ref.Set(key, value)) << step;
            } else {
                const char *removed = VLIBCSzHashRemoveKey(h, key.c_str());
                ASSERT_EQ(removed != nullptr, ref.Remove(key)) << step;
            }
            const std::string &probe = pool[rng() % pool.size()];
            const std::string *want = ref.Get(probe);
            const char *got = VLIBCSzHashGetValue(h, probe.c_str());
            ASSERT_EQ(got != nullptr, want != nullptr) << step << " " << probe;
            if (want) {
                ASSERT_EQ(std::string(got), *want);
            }
            if (step % (c.pool > 300 ? 1999 : 97) == 0) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameSlots(h, ref)) << step;
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameSlots(h, ref));
        std::string want = "[s]\n";
        for (const auto &r : ref.slots()) {
            if (r.state == ReferenceHash::State::kLive)
                want.append(vos_test::Cat({r.key, "=", r.value, "\n"}));
        }
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        ASSERT_EQ(VLIBCSzHash2File(f, "s", h, nullptr), 0);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, len), want);
        std::free(buf);
    }
}

TEST_F(HashFixture, NullArgumentsFailWithoutErrorCode) {
    VLIBCErrSetCode(0);
    VLIBSzHash *null_hash = nullptr;
    EXPECT_EQ(VLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&null_hash, "k", "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h_, nullptr, "v"), -1);
    EXPECT_EQ(VLIBCSzHashSetValue(&h_, "k", nullptr), -1);
    EXPECT_EQ(VLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VLIBCSzHashGetValue(h_, nullptr), nullptr);
    EXPECT_EQ(VLIBCSzHashRemoveKey(h_, "missing"), nullptr);
    EXPECT_EQ(VLIBCErrGet(), 0);
    EXPECT_EQ(VLIBCSzHashEnumKey(nullptr, nullptr), -1);
}

// Captures what a hash writes.
std::string Written(const char *section, const VLIBSzHash *h, const char *format, int *rc) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    *rc = VLIBCSzHash2File(f, section, h, format);
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

TEST_F(HashFixture, Hash2FileWritesHeaderAndSlotOrder) {
    ASSERT_EQ(Set("B", "3"), 4);
    ASSERT_EQ(Set("a", "1"), 5);
    ASSERT_EQ(Set("ab", "x y"), 13);
    struct Case {
        const char *section;
        bool with_hash;
        const char *format;
        int rc;
        const char *out;
    } const cases[] = {
        {"global", true, nullptr, 0, "[global]\nB=3\na=1\nab=x y\n"},
        {nullptr, true, "%s=\"%s\"\n", 0, "B=\"3\"\na=\"1\"\nab=\"x y\"\n"},
        {"s", true, "\t%s=\"%s\"\n", 0, "[s]\n\tB=\"3\"\n\ta=\"1\"\n\tab=\"x y\"\n"},
        {"only", false, nullptr, 0, "[only]\n"},
        {"s", true, "%s %s\n", -1, ""},
        {"s", true, "%s=%s %s\n", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(default)");
        VLIBCErrSetCode(0);
        int rc = 0;
        EXPECT_EQ(Written(c.section, c.with_hash ? h_ : nullptr, c.format, &rc), c.out);
        EXPECT_EQ(rc, c.rc);
        if (c.rc < 0) {
            EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
        }
    }
}

TEST_F(HashFixture, Hash2FileReportsWriteErrors) {
    ASSERT_GE(Set("a", "1"), 0);
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(VLIBCSzHash2File(full, nullptr, h_, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrWrite);
    EXPECT_EQ(VLIBCSzHash2File(full, "s", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrWrite);
    std::fclose(full);
}

TEST(FileCheckFormat, Table) {
    struct Case {
        const char *format;
        int valid;
    } const cases[] = {
        {nullptr, 1},
        {"%s=%s\n", 1},
        {"%s=\"%s\"\n", 1},
        {"\t%s=\"%s\"\n", 1},
        {"%s = %s ;\n", 1},
        {"%s %s\n", 0},  // no '='
        {"=%s%s\n", 0},  // '=' before the first %s
        {"%s=%s", 0},    // no newline
        {"%s=\n%s", 0},  // newline only before the second %s
        {"%s=%d\n", 0},
        {"%s=%s %s\n", 0},  // a third argument that is never passed
        {"%s=%s%n\n", 0},   // would write through an argument
        {"%s=%s 100%%\n", 1},
        {"%-8s=%s\n", 0},  // flags and widths: the flat files' line writer prints them
                           // as text
        {"%s=%.1s\n", 0},
        {"%s=%%s\n%.1s", 0},  // "%%s" is no conversion; the precision is refused
        {"%s=%%s\n%s", 0},    // the second "%s" comes after the line feed
        {"%s=%s\n%", 0},      // a lone '%' at the end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "(null)");
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileCheckFormat(c.format), c.valid);
        EXPECT_EQ(VLIBCErrGet(), c.valid ? 0 : vlibc::kErrBadFormat);
    }
}

}  // namespace
