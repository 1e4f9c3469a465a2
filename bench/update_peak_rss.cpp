// update_peak_rss: runs a program and reports the peak resident memory of that process
// alone, as the kernel accounts it (VmHWM of /proc/PID/status), read at the moment the
// process exits. Its children (the shell commands and the decompression worker of an
// update run) are separate processes and are not counted.
//
//   update_peak_rss PROGRAM [ARG...]
//
// Prints one line to standard error,
//   "peak_rss pid=123 VmHWM=3012 kB RssAnon=412 kB RssFile=2544 kB RssShmem=0 kB"
// (the Rss* parts as they stand at the exit, to show where the memory goes) and exits
// with the program's status (128 + N when it was ended by signal N).
//
// How: the program is started traced (PTRACE_TRACEME) with PTRACE_O_TRACEEXIT, so it stops
// once more just before it goes away, with its memory still mapped; its forks are not traced.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The "Key:   1234 kB" lines of /proc/PID/status that tell where the memory is.
std::string MemoryLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line, out = "peak_rss pid=" + std::to_string(pid);
    while (std::getline(in, line)) {
        for (const char *key : {"VmHWM:", "RssAnon:", "RssFile:", "RssShmem:"}) {
            if (line.rfind(key, 0) != 0) continue;
            std::string value = line.substr(std::strlen(key));
            value.erase(0, value.find_first_not_of(" \t"));
            // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict)
            // for operator+ that puts a literal in front of a temporary string.
            out += ' ';
            out.append(key, std::strlen(key) - 1);
            out += '=';
            out += value;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_peak_rss PROGRAM [ARG...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("update_peak_rss: fork");
        return 2;
    }
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        ::raise(SIGSTOP);  // lets the parent set its options before the program starts
        ::execv(argv[1], argv + 1);
        std::perror("update_peak_rss: exec");
        _exit(127);
    }
    std::string report;
    bool traced = false;
    for (;;) {
        int status = 0;
        if (::waitpid(child, &status, 0) < 0) {
            if (errno == EINTR) continue;
            std::perror("update_peak_rss: waitpid");
            return 2;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            std::fprintf(stderr, "%s\n", report.empty() ? "peak_rss: no exit stop seen" : report.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (!WIFSTOPPED(status)) continue;
        int deliver = 0;
        const int sig = WSTOPSIG(status);
        if (sig == SIGSTOP && !traced) {
            traced = true;
            (void)::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                           reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
        } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            report = MemoryLine(child);
        } else if (sig != SIGTRAP) {
            deliver = sig;  // the program's own signals go on to it
        }
        (void)::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
    }
}
