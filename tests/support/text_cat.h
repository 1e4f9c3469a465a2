// Joining test strings without operator+ on a temporary: GCC 12 at -O3 reports a false
// overlap (-Wrestrict) inside std::string when a literal is added in front of a temporary
// string ("k" + std::to_string(n)), which fails a Release build with warnings as errors.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vos_test {

// The pieces one after the other: Cat({"k", std::to_string(n)}) == "k" + std::to_string(n).
inline std::string Cat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view p : pieces) out.append(p);
    return out;
}

}  // namespace vos_test
