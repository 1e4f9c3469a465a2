// ps: the appliance's process lister.
//
//   ps [-I] [-w...]   ->   "  PID COMMAND" then one line per process:
//                          "  412 /usr/sbin/crond -f"
//                          "    2 [kthreadd]"
//
// Every process of the /proc in view is listed, in ascending id order, with its whole
// command line (arguments joined by single spaces; no width limit, so -w changes
// nothing). A process without a command line (a kernel thread, a zombie) shows its name
// in brackets. Control characters in a command line print as '?', so each process
// stays on one line and the first number of the line is always its id. "-I" and any
// number of 'w' are accepted, alone or together ("-Iwww"); other options are refused
// with exit status 1. A process that ends while being read is left out.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a small /proc file whole; false when it cannot be opened or read.
bool ReadProcFile(const std::string &path, std::string *out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        out->append(buf, static_cast<size_t>(r));
    }
    (void)::close(fd);  // read-only
    return ok;
}

// "/usr/sbin/crond\0-f\0" -> "/usr/sbin/crond -f"; an empty cmdline -> "[comm]".
bool CommandOf(long pid, std::string *out) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string raw;
    if (!ReadProcFile(base + "/cmdline", &raw)) return false;
    while (!raw.empty() && raw.back() == '\0') raw.pop_back();
    if (raw.empty()) {
        std::string comm;
        if (!ReadProcFile(base + "/comm", &comm)) return false;
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        raw = "[" + comm + "]";
    }
    for (char &ch : raw) {
        if (ch == '\0')
            ch = ' ';
        else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    }
    *out = raw;
    return true;
}

bool AcceptedOption(const char *arg) {
    if (arg[0] != '-' || arg[1] == '\0') return false;
    for (const char *p = arg + 1; *p != '\0'; ++p) {
        if (*p != 'I' && *p != 'w') return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (!AcceptedOption(argv[i])) {
            std::fprintf(stderr, "ps: unsupported argument %s (this ps takes only -I and -w)\n", argv[i]);
            return 1;
        }
    }
    DIR *dir = ::opendir("/proc");
    if (dir == nullptr) {
        std::fprintf(stderr, "ps: cannot read /proc: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<long> pids;
    errno = 0;
    while (dirent *d = ::readdir(dir)) {
        char *end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (end != d->d_name && *end == '\0' && pid > 0) pids.push_back(pid);
    }
    (void)::closedir(dir);
    std::sort(pids.begin(), pids.end());

    std::printf("  PID COMMAND\n");
    for (long pid : pids) {
        std::string cmd;
        if (!CommandOf(pid, &cmd)) continue;  // ended meanwhile
        std::printf("%5ld %s\n", pid, cmd.c_str());
    }
    if (std::fflush(stdout) != 0) return 1;
    return 0;
}
