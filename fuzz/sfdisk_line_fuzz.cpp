// The line of the old one-line sfdisk listing that the system-partition room check reads:
// any text is parsed without reading past it, and a line written in the listing's layout
// gives back its numbers.
//
// Input: the line as the listing would print it (as a C string), then numbers of its own.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "updater/system_space.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string line(reinterpret_cast<const char *>(data), size);
    unsigned long long start = 0;
    unsigned id = 0;
    (void)RCPartitionLineParse(vos_fuzz::CString(line).c_str(), &start, &id);
    (void)RCPartitionLineParse(vos_fuzz::CString(line).c_str(), nullptr, nullptr);

    // A well-formed line from the input's bytes.
    uint64_t words[3] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    const unsigned long long want_start = words[0];
    const long long want_size =
        static_cast<long long>(words[1] >> 1);  // the listing's sizes are not negative
    const unsigned want_id = static_cast<unsigned>(words[2]);
    char text[256];
    std::snprintf(text, sizeof text, "/dev/hda%u %llu %llu %lld %x\n",
                  static_cast<unsigned>(words[2] >> 32) % 4 + 1, want_start, want_start, want_size, want_id);
    start = 0;
    id = 0;
    FUZZ_CHECK(RCPartitionLineParse(text, &start, &id) == want_size);
    FUZZ_CHECK(start == want_start);
    FUZZ_CHECK(id == want_id);
    return 0;
}
