#include "tests/support/build_tree.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vos_test {

namespace {

[[noreturn]] void Die(const std::string &what) {
    std::fprintf(stderr, "build tree: %s\n", what.c_str());
    std::abort();
}

std::string Dirname(const std::string &path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

const std::string &BuildDir() {
    static const std::string dir = [] {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n <= 0) Die("cannot read /proc/self/exe");
        exe[n] = '\0';
        return Dirname(Dirname(exe));  // <build>/tests/<program>
    }();
    return dir;
}

const std::string &SourceDir() {
    static const std::string dir = [] {
        const std::string cache = BuildDir() + "/CMakeCache.txt";
        std::ifstream in(cache);
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
        Die("no CMAKE_HOME_DIRECTORY in " + cache);
    }();
    return dir;
}

}  // namespace

std::string BuildPath(const std::string &relative) { return BuildDir() + "/" + relative; }

std::string SourcePath(const std::string &relative) { return SourceDir() + "/" + relative; }

}  // namespace vos_test
