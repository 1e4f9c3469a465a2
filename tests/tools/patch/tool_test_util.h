// Helpers for the tests of the appliance tools and the patch builder: where the built tools
// are and splitting their output. Temporary folders, file reading and writing and running a
// program come from tests/support.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/patch/appliance_tools.h"

namespace tooltest {

inline std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream is(line);
    for (std::string w; is >> w;) out.push_back(w);
    return out;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) out.push_back(l);
    return out;
}

using RunResult = vos_test::ProgramResult;
using vos_test::RunProgram;

inline const char *ToolPath(const char *installedAs) {
    for (const auto &t : vexa_patch::kApplianceTools) {
        if (std::strcmp(t.installedAs, installedAs) == 0) return t.builtAt;
    }
    return nullptr;
}

}  // namespace tooltest
