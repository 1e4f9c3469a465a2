// The one-block string hash and string list beside the standard containers, on the same
// keys: building (set / push) and looking every key up (get / find). The standard
// containers get their natural std::string interface; ours take C strings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

namespace {

// Keys shaped like configuration keys: "ntp_server_17", values like short settings.
std::vector<std::string> Keys(int n) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    // The factor and the modulus are both prime, so the numbers stay distinct for i below 100003
    // and a smaller n gives n different keys. They come out of numeric order: i = 12 gives 95028
    // and i = 13 wraps to 102947 - 100003 = 2944. The product fits a 32-bit int at the largest
    // size registered below (99999 * 7919 = 791892081); an n above 271182 would overflow it.
    for (int i = 0; i < n; ++i) keys.push_back("config_key_" + std::to_string(i * 7919 % 100003));
    return keys;
}

// At 24 characters it is too long for the in-object buffer of the common std::string
// implementations, so each value stored in a standard map costs a heap allocation as well.
constexpr const char *kValue = "value-of-moderate-length";

void BM_SzHashSet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VLIBSzHash *h = VLIBCSzHashAlloc(0);
        // Takes the address of h because the call may put another block in its place; later calls
        // must use h itself, not a pointer saved earlier.
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzHashSetValue(&h, k.c_str(), kValue));
        // Inside the timed loop, so releasing the table is part of the figure, as the map's
        // destructor is in BM_StdMapSet.
        VLIBCSzHashFree(h);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapSet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new map per iteration: without this the second pass would only overwrite existing keys
        // instead of inserting them.
        std::unordered_map<std::string, std::string> m;
        for (const auto &k : keys) m[k] = kValue;
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SzHashGet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    // Filled once before the loop, so only lookups are timed. Every key looked up is present; the
    // cost of a miss is not measured.
    for (const auto &k : keys) VLIBCSzHashSetValue(&h, k.c_str(), kValue);
    for (auto _ : state) {
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzHashGetValue(h, k.c_str()));
    }
    VLIBCSzHashFree(h);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapGet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, std::string> m;
    for (const auto &k : keys) m[k] = kValue;
    for (auto _ : state) {
        for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Per item: set every key into a new container, then look every key up once; the measure
// the string hash is held to against the standard map, up to 100,000 keys.
void BM_SzHashSetGet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VLIBSzHash *h = VLIBCSzHashAlloc(0);
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzHashSetValue(&h, k.c_str(), kValue));
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzHashGetValue(h, k.c_str()));
        VLIBCSzHashFree(h);
    }
    // One item is a set plus a lookup, so the rate is not comparable with that of BM_SzHashSet or
    // BM_SzHashGet.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapSetGet(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (const auto &k : keys) m[k] = kValue;
        for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys removed and set again (every second key, twice), then all looked up: deleted
// slots pile up between rebuilds and must not lengthen the searches.
void BM_SzHashChurn(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    // One table serves all iterations, which lets the traces of removals carry over from one to
    // the next. Each iteration ends with the same keys it began with, so the amount of work stays
    // equal.
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    for (const auto &k : keys) VLIBCSzHashSetValue(&h, k.c_str(), kValue);
    for (auto _ : state) {
        for (size_t i = 0; i < keys.size(); i += 2) {
            VLIBCSzHashRemoveKey(h, keys[i].c_str());
            // Follows the removal of the same key at once, so the table is never more than one key
            // short.
            VLIBCSzHashSetValue(&h, keys[i].c_str(), kValue);
        }
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzHashGetValue(h, k.c_str()));
    }
    VLIBCSzHashFree(h);
    // Counts keys, not calls: with 1000 keys an iteration makes 500 removals, 500 sets and 1000
    // lookups but adds 1000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapChurn(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, std::string> m;
    for (const auto &k : keys) m[k] = kValue;
    for (auto _ : state) {
        for (size_t i = 0; i < keys.size(); i += 2) {
            // The erase frees the node and the next line allocates a new one, so the map pays the
            // allocator for each churned key.
            m.erase(keys[i]);
            m[keys[i]] = kValue;
        }
        for (const auto &k : keys) benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SzListPush(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VLIBSzList *l = VLIBCSzListAlloc(0);
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzListPush(&l, k.c_str()));
        VLIBCSzListFree(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdVectorPush(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // No reserve, so the vector's reallocations as it grows are timed too.
        std::vector<std::string> v;
        for (const auto &k : keys) v.push_back(k);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Linear search in both (unsorted list); every key is looked up once.
void BM_SzListFind(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    VLIBSzList *l = VLIBCSzListAlloc(0);
    for (const auto &k : keys) VLIBCSzListPush(&l, k.c_str());
    for (auto _ : state) {
        for (const auto &k : keys) benchmark::DoNotOptimize(VLIBCSzListFind(l, k.c_str()));
    }
    VLIBCSzListFree(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdVectorFind(benchmark::State &state) {
    const auto keys = Keys(static_cast<int>(state.range(0)));
    std::vector<std::string> v(keys.begin(), keys.end());
    for (auto _ : state) {
        // The key at position i is found after i + 1 comparisons, so 1000 keys take 500500 per
        // iteration. The cost grows with the square of the size, unlike in the hash lookups.
        for (const auto &k : keys) benchmark::DoNotOptimize(std::find(v.begin(), v.end(), k));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_SzHashSet)->Arg(100)->Arg(1000);
BENCHMARK(BM_StdMapSet)->Arg(100)->Arg(1000);
BENCHMARK(BM_SzHashGet)->Arg(100)->Arg(1000);
BENCHMARK(BM_StdMapGet)->Arg(100)->Arg(1000);
// Both sides of a pair need the same sizes to be comparable. The largest, 100000, is still below
// the 100003 at which Keys would start to repeat.
BENCHMARK(BM_SzHashSetGet)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_StdMapSetGet)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000);
BENCHMARK(BM_SzHashChurn)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdMapChurn)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SzListPush)->Arg(100)->Arg(1000);
BENCHMARK(BM_StdVectorPush)->Arg(100)->Arg(1000);
BENCHMARK(BM_SzListFind)->Arg(100)->Arg(1000);
BENCHMARK(BM_StdVectorFind)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
