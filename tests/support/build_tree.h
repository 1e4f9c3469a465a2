// Where a test program finds the programs and files of the build it belongs to, found at
// run time rather than compiled in, so that an object file does not depend on the folder
// the checkout lives in (a compiler cache then serves every clone alike).
//   /src/build/release/tests/e2e_tests -> BuildPath("updater/updater")
//     == "/src/build/release/updater/updater"; SourcePath("run") == "/src/run"
#pragma once

#include <string>

namespace vos_test {

// A file of the build tree: the folder above tests/, which holds the running test program.
// Aborts the test program when its own path cannot be read.
std::string BuildPath(const std::string &relative);

// A file of the source tree: the build tree's CMakeCache.txt names it (CMAKE_HOME_DIRECTORY).
// Aborts the test program when the cache cannot be read.
std::string SourcePath(const std::string &relative);

}  // namespace vos_test
