/*
 * Runs one program or function inside an appliance's existing namespaces and returns its output
 * and exit status. The caller opens the holder's namespace files, builds the environment and then
 * starts the run, which forks twice: a runner joins the namespaces, and its child becomes the
 * program. The runner sends two raw values up a pipe, first the program's pid and then its wait
 * status. The calling process polls that pipe, enforces the timeout, and treats end of file as the
 * end of the run.
 */
#include "tools/appliance/ns_run.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/appliance/holder.h"

namespace appliance {

namespace {

// Turns the freshly forked child into the program and never returns. A non-null fn takes
// precedence over argv; without fn, argv must hold at least the program name. A failed chdir or
// exec ends in exit code 127.
[[noreturn]] void ProgramChild(const std::vector<std::string> *argv, const std::function<int()> *fn,
                               const RunOptions &options, const std::vector<std::string> &env, int in,
                               int out, int err, bool inherit) {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (!inherit) {
        // Copies made by dup2 lack close-on-exec, so descriptors 0 to 2 survive the exec while the
        // memfds behind them are closed.
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
    }
    // Blocked and ignored signals carry over an exec, so the program would otherwise inherit the
    // caller's and might not react to the timeout's SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    if (chdir(options.cwd.c_str()) != 0) {
        dprintf(2, "appliance: chdir %s: %s\n", options.cwd.c_str(), std::strerror(errno));
        _exit(127);
    }
    DropCapability(CAP_SYS_TIME);
    clearenv();
    // putenv keeps the pointer instead of copying, so env must stay alive and unchanged until the
    // exec or _exit. A later entry replaces an earlier one of the same name.
    for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
    if (fn) {
        // A syslog connection inherited from the test process leads to the host's
        // /dev/log; drop it so that the function's first message connects inside.
        closelog();
        int rc = (*fn)();
        // _exit skips the stdio flush, so output still buffered by the function would be lost
        // without this.
        fflush(nullptr);
        _exit(rc);
    }
    std::vector<char *> args;
    for (const auto &a : *argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    dprintf(2, "appliance: exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

}  // namespace

// Rewinds first, because the offset is shared with the children that wrote and stands at the end
// of their output. A descriptor that cannot seek yields an empty string.
std::string ReadAllFrom(int fd) {
    std::string out;
    if (lseek(fd, 0, SEEK_SET) < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = vlibc::ReadRetry(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Stops at the first failure with error set; the descriptors opened before it stay in ns.
bool OpenNamespaces(pid_t holder, Namespaces *ns, std::string *error) {
    struct Item {
        const char *name;
        vlibc::UniqueFd *fd;
    } items[] = {
        {"mnt", &ns->mnt}, {"pid", &ns->pid}, {"ipc", &ns->ipc}, {"uts", &ns->uts}, {"net", &ns->net}};
    for (auto &it : items) {
        std::string path = "/proc/" + std::to_string(holder) + "/ns/" + it.name;
        it.fd->reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!*it.fd) {
            *error = "open " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Caller entries go last so that they override the defaults here, including PATH and LD_PRELOAD.
std::vector<std::string> InsideEnvironment(const RunOptions &options, bool preload_shim) {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C"};
    if (const char *term = getenv("TERM")) env.push_back(std::string("TERM=") + term);
    for (const char *name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::string asan = "verify_asan_link_order=0";
    // Our setting is appended to the caller's: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    if (const char *v = getenv("ASAN_OPTIONS")) asan = std::string(v) + ":" + asan;
    env.push_back("ASAN_OPTIONS=" + asan);
    if (preload_shim) env.push_back(std::string("LD_PRELOAD=") + kShimInside);
    for (const auto &e : options.env) env.push_back(e);
    return env;
}

// The extra runner process keeps the namespace changes away from the caller. Setup failures before
// the fork return early with only result.err filled in; a failure in the runner shows up as exit
// code 126.
RunResult RunInNamespaces(const Namespaces &ns, const std::vector<std::string> *argv,
                          const std::function<int()> *fn, const RunOptions &options,
                          const std::vector<std::string> &env, const RunHooks &hooks) {
    RunResult result;
    // Memory files, unlike pipes, never fill up and block the program, so output can be read in
    // one go after it ends.
    vlibc::UniqueFd in(memfd_create("appliance-stdin", MFD_CLOEXEC));
    vlibc::UniqueFd out(memfd_create("appliance-stdout", MFD_CLOEXEC));
    vlibc::UniqueFd err(memfd_create("appliance-stderr", MFD_CLOEXEC));
    if (!in || !out || !err) {
        result.err = std::string("appliance: memfd_create: ") + std::strerror(errno);
        return result;
    }
    if (vlibc::WriteAll(in.get(), options.stdin_data.data(), options.stdin_data.size()) != 0 ||
        lseek(in.get(), 0, SEEK_SET) < 0) {
        result.err = "appliance: cannot stage stdin";
        return result;
    }
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        result.err = std::string("appliance: pipe: ") + std::strerror(errno);
        return result;
    }
    vlibc::UniqueFd report_r(pipefd[0]), report_w(pipefd[1]);
    fflush(nullptr);  // nothing buffered may be written twice by the children
    pid_t self = getpid();
    pid_t runner = fork();
    if (runner < 0) {
        result.err = std::string("appliance: fork: ") + std::strerror(errno);
        return result;
    }
    if (runner == 0) {
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that.
        if (getppid() != self) _exit(126);
        for (int fd : hooks.close_fds) (void)close(fd);
        report_r.reset();
        // The pid namespace applies to the children forked from here on; joining the
        // mount namespace puts root and cwd at the appliance's root.
        if (setns(ns.ipc.get(), CLONE_NEWIPC) != 0 || setns(ns.uts.get(), CLONE_NEWUTS) != 0 ||
            setns(ns.net.get(), CLONE_NEWNET) != 0 || setns(ns.pid.get(), CLONE_NEWPID) != 0 ||
            setns(ns.mnt.get(), CLONE_NEWNS) != 0) {
            dprintf(err.get(), "appliance: setns: %s\n", std::strerror(errno));
            _exit(126);
        }
        // The runner itself stays in its old pid namespace, so this pid is valid for the caller
        // too, which uses it for kill.
        pid_t child = fork();
        if (child < 0) _exit(126);
        if (child == 0)
            ProgramChild(argv, fn, options, env, in.get(), out.get(), err.get(), hooks.inherit_stdio);
        (void)vlibc::WriteAll(report_w.get(), &child, sizeof child);
        int status = 0;
        if (vlibc::WaitPidRetry(child, &status, 0) < 0) status = W_EXITCODE(126, 0);
        (void)vlibc::WriteAll(report_w.get(), &status, sizeof status);
        _exit(0);
    }
    // While this process held a write end, the pipe would never reach end of file and the loop
    // below would not finish.
    report_w.reset();

    pid_t program = -1;
    int status = W_EXITCODE(126, 0);
    std::string report;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(options.timeout_sec ? options.timeout_sec : 600);
    bool termed = false;
    Clock::time_point kill_at{};
    for (;;) {
        std::vector<pollfd> fds{{report_r.get(), POLLIN, 0}};
        for (int fd : hooks.watch_fds) fds.push_back({fd, POLLIN, 0});
        // The 50 ms limit lets the tick hook and the deadline checks run even when no descriptor
        // has activity.
        int n = poll(fds.data(), fds.size(), 50);
        if (n < 0 && errno != EINTR) break;
        bool pumped = false;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents && hooks.pump && !pumped) {
                hooks.pump();
                pumped = true;
            }
        if (n > 0 && fds[0].revents) {
            char buf[64];
            ssize_t r = vlibc::ReadRetry(report_r.get(), buf, sizeof buf);
            if (r <= 0) break;
            report.append(buf, static_cast<size_t>(r));
            // The pid and the status may arrive together or apart, so bytes are gathered and the
            // pid is taken once enough are there.
            if (program < 0 && report.size() >= sizeof(pid_t))
                std::memcpy(&program, report.data(), sizeof(pid_t));
        }
        if (hooks.tick) hooks.tick();
        auto now = Clock::now();
        // With a timeout of 5, SIGTERM goes out just after 5 s and SIGKILL just after 7 s if the
        // run has not ended.
        if (program > 0 && !termed && now > deadline) {
            result.timed_out = true;
            termed = true;
            (void)kill(program, SIGTERM);
            kill_at = now + std::chrono::seconds(2);
        } else if (termed && now > kill_at) {
            (void)kill(program, SIGKILL);
            // Moves the next kill an hour away, so SIGKILL is not repeated on every round.
            kill_at = now + std::chrono::hours(1);
        }
    }
    // The status follows the pid directly: with 4 bytes each, it is bytes 4 to 7. A shorter report
    // leaves the preset 126.
    if (report.size() >= sizeof(pid_t) + sizeof(int))
        std::memcpy(&status, report.data() + sizeof(pid_t), sizeof(int));
    int runner_status = 0;
    (void)vlibc::WaitPidRetry(runner, &runner_status, 0);
    if (WIFEXITED(runner_status) && WEXITSTATUS(runner_status) == 126 &&
        report.size() < sizeof(pid_t) + sizeof(int))
        status = W_EXITCODE(126, 0);
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exit_code = -1;
    } else {
        result.exit_code = WEXITSTATUS(status);
    }
    if (!hooks.inherit_stdio) {
        result.out = ReadAllFrom(out.get());
        result.err += ReadAllFrom(err.get());
    } else {
        // The program wrote to the caller's own streams, but the runner's setns message still
        // lands in this file.
        result.err += ReadAllFrom(err.get());
    }
    return result;
}

}  // namespace appliance
