// A string list's items as a vector, for comparing whole lists in one assertion.
#pragma once

#include <string>
#include <vector>

#include "corelib/sz_list.h"

namespace vos_test {

inline std::vector<std::string> Items(const VLIBSzList *l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->count; ++i) out.emplace_back(VLIBCSzListGet(l, i));
    return out;
}

}  // namespace vos_test
