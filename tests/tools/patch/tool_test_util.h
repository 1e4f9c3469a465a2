// Helpers for the tests of the appliance tools and the patch builder: where the built tools
// are, splitting their output, and running a program to collect its status and output.
// Temporary folders and file reading and writing come from tests/support.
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

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with argv (no shell), standard input from stdinPath (default /dev/null),
// standard output and error captured through files.
inline RunResult RunProgram(const std::vector<std::string> &argv, const std::string &stdinPath = "/dev/null") {
    RunResult res;
    char outName[] = "/tmp/vexa-tooltest-out.XXXXXX";
    char errName[] = "/tmp/vexa-tooltest-err.XXXXXX";
    int outFd = ::mkstemp(outName);
    int errFd = ::mkstemp(errName);
    if (outFd < 0 || errFd < 0) std::abort();
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open(stdinPath.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int st = 0;
    if (pid > 0) {
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ::close(outFd);
    ::close(errFd);
    res.out = vos_test::ReadTextFile(outName);
    res.err = vos_test::ReadTextFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    return res;
}

inline const char *ToolPath(const char *installedAs) {
    for (const auto &t : vexa_patch::kApplianceTools) {
        if (std::strcmp(t.installedAs, installedAs) == 0) return t.builtAt;
    }
    return nullptr;
}

}  // namespace tooltest
