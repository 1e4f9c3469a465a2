#include "tools/vexa-update/private_run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corelib/fd.h"

namespace vexa_update {

namespace {

constexpr const char *kScratch = "/tmp";  // the private tmpfs goes here first, then /tmp's overlay over it

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// In the child: the namespace and the overlays. "" when done, else the reason.
std::string CoverFolders(const std::vector<std::string> &dirs, std::vector<PrivateLayer> *layers) {
    if (::unshare(CLONE_NEWNS) != 0) return Errno("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Errno("make / private");
    // The lower layers, held open before anything covers them: an overlay is given the
    // folder as it was through /proc/self/fd.
    std::vector<std::pair<std::string, int>> lowers;
    std::vector<std::string> all = dirs;
    // The private tmpfs is mounted over /tmp, which therefore always gets its overlay.
    if (std::find(all.begin(), all.end(), kScratch) == all.end()) all.push_back(kScratch);
    for (const std::string &d : all) {
        const int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        lowers.emplace_back(d, fd);
    }
    struct stat st;
    if (::lstat("/dev/log", &st) == 0 && ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0)
        return Errno("cover /dev/log");
    // A connection to the log the parent opened would still reach it: the next line logged
    // connects afresh, to the covered name, and is dropped.
    closelog();
    if (::mount("tmpfs", kScratch, "tmpfs", 0, "mode=0700") != 0) return Errno("mount a private tmpfs");
    const int scratch = ::open(kScratch, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (scratch < 0) return Errno("open the private tmpfs");
    // /tmp itself is covered last: its overlay's upper layer lives in the tmpfs it covers.
    std::stable_partition(lowers.begin(), lowers.end(), [](const auto &l) { return l.first != kScratch; });
    int n = 0;
    for (const auto &[dir, fd] : lowers) {
        const std::string base = std::string(kScratch) + "/" + std::to_string(n++);
        if (::mkdir(base.c_str(), 0700) != 0 || ::mkdir((base + "/u").c_str(), 0755) != 0 ||
            ::mkdir((base + "/w").c_str(), 0700) != 0)
            return Errno("mkdir in the private tmpfs");
        const std::string options = "lowerdir=/proc/self/fd/" + std::to_string(fd) + ",upperdir=" + base +
                                    "/u,workdir=" + base + "/w";
        if (::mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0)
            return Errno("overlay " + dir);
        layers->push_back({dir, "/proc/self/fd/" + std::to_string(fd),
                           "/proc/self/fd/" + std::to_string(scratch) + "/" + std::to_string(n - 1) + "/u"});
    }
    return "";
}

}  // namespace

bool RunPrivately(const std::vector<std::string> &dirs,
                  const std::function<std::string(const std::vector<PrivateLayer> &)> &fn,
                  std::string *result, std::string *error, bool own_pids) {
    result->clear();
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        *error = Errno("pipe");
        return false;
    }
    vlibc::UniqueFd read_end(pipefd[0]), write_end(pipefd[1]);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = Errno("fork");
        return false;
    }
    if (pid == 0) {
        read_end.reset();
        std::vector<PrivateLayer> layers;
        std::string setup = CoverFolders(dirs, &layers);
        if (setup.empty() && own_pids) {
            // The first process of a new pid namespace: when it ends, everything fn left
            // running inside is ended with it.
            if (::unshare(CLONE_NEWPID) != 0) {
                setup = Errno("unshare(CLONE_NEWPID)");
            } else {
                const pid_t inner = ::fork();
                if (inner < 0) {
                    setup = Errno("fork into the pid namespace");
                } else if (inner > 0) {
                    write_end.reset();
                    int status = 0;
                    const bool ok = vlibc::WaitPidRetry(inner, &status, 0) == inner && WIFEXITED(status) &&
                                    WEXITSTATUS(status) == 0;
                    ::_exit(ok ? 0 : 1);
                }
            }
        }
        // The kind letter, then the text (appended: GCC 12 at -O3 reports a false overlap,
        // -Wrestrict, for operator+ that puts a literal in front of a temporary string).
        std::string text(1, setup.empty() ? 'R' : 'E');
        text += setup.empty() ? fn(layers) : setup;
        const int rc = vlibc::WriteAll(write_end.get(), text.data(), text.size()) == 0 ? 0 : 1;
        ::_exit(rc);
    }
    write_end.reset();
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = vlibc::ReadRetry(read_end.get(), buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    int status = 0;
    if (vlibc::WaitPidRetry(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        text.empty()) {
        *error = "the private run ended abnormally";
        return false;
    }
    if (text[0] == 'E') {
        *error = text.substr(1);
        return false;
    }
    *result = text.substr(1);
    return true;
}

}  // namespace vexa_update
