// Progress trails of update runs ("A:0", "P:10", "C:70", ... in the order written), made
// comparable across runs.
#pragma once

#include <string>
#include <vector>

namespace vos_test {

// `trail` with the records written while the system archive is decompressed folded away.
// Those are the "C:" records between the stage's first "C:0" and its own "C:70", and how
// many there are depends on timing: none when xz has ended before the first look, and a
// "C:70" of their own when xz's output is complete before it exits. The run of C records
// from 0 to 70 after that "C:0" becomes the one "C:70" that ends it; a trail without such
// a run (no staging) is returned as it is.
//   A:100 C:0 C:0 C:35 C:70 C:70 C:100  ->  A:100 C:0 C:70 C:100
//   A:100 C:0 C:70 C:100                 ->  A:100 C:0 C:70 C:100
//   A:10 C:0 C:100                       ->  A:10 C:0 C:100
inline std::vector<std::string> FoldDecompressionRecords(const std::vector<std::string> &trail) {
    std::vector<std::string> out;
    size_t i = 0;
    for (; i < trail.size(); ++i) {
        out.push_back(trail[i]);
        if (trail[i] == "C:0") break;
    }
    if (i == trail.size()) return trail;
    size_t end = i + 1;
    std::string last;
    for (; end < trail.size() && trail[end].rfind("C:", 0) == 0; ++end) {
        const std::string value = trail[end].substr(2);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(value) > 70)
            break;
        last = trail[end];
    }
    if (last != "C:70") return trail;
    out.push_back("C:70");
    out.insert(out.end(), trail.begin() + static_cast<long>(end), trail.end());
    return out;
}

}  // namespace vos_test
