// Helpers for the tests of the appliance tools and the patch builder: a temporary folder,
// file reading and writing, and running a program to collect its status and output.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/patch/appliance_tools.h"

namespace tooltest {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vexa-tooltest.XXXXXX";
        char *p = ::mkdtemp(tmpl);
        if (p == nullptr) std::abort();
        path_ = p;
    }
    ~TempDir() {
        (void)::nftw(
            path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    ASSERT_TRUE(f.good()) << "cannot write " << path;
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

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
    res.out = ReadFile(outName);
    res.err = ReadFile(errName);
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
