#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/scoped_temp_dir.h"

namespace vos_test {

ProgramResult RunProgram(const std::vector<std::string> &argv, const std::string &stdinPath,
                         const std::vector<std::string> &env) {
    ProgramResult res;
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
        for (const std::string &e : env) ::putenv(const_cast<char *>(e.c_str()));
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
    res.out = ReadTextFile(outName);
    res.err = ReadTextFile(errName);
    ::unlink(outName);
    ::unlink(errName);
    return res;
}

}  // namespace vos_test
