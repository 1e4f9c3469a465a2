/*
 * Runs programs inside a throwaway machine made of Linux namespaces, loop-mounted disk images and
 * captured syslog and serial output. Create opens the channels and forks a middle process, which
 * unshares the namespaces and forks the holder, pid 1 of the new machine; the holder reports back
 * over a status pipe. Commands then go to the holder over a control socket, while functions are
 * forked into its namespaces, and both ways collect the captures as they run. Files are reached
 * through the holder's root in /proc. Destroy signals the holder over the lifeline and waits for
 * its confirmation; after that, runs are refused but the collected captures stay readable.
 */
#include "tools/appliance/appliance.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "corelib/fd.h"
#include "tools/appliance/disk_image.h"
#include "tools/appliance/holder.h"
#include "tools/appliance/ns_run.h"

#ifndef APPLIANCE_DEFAULT_TOOLS
#define APPLIANCE_DEFAULT_TOOLS ""
#endif

namespace appliance {

namespace {

// The host directory every appliance's private tmpfs is mounted over (inside its own
// mount namespace only). It stays empty on the host.
constexpr const char *kTempRoot = "/tmp/vos-appliance";

// Reads errno at the moment of the call, so it has to come straight after the call that failed.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Gives ids such as "a1234-0-0badcafe". The pid separates processes running at the same time, the
// atomic counter separates appliances and threads within one process, and the random part covers a
// pid that is used again later.
std::string NewId() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    char buf[64];
    snprintf(buf, sizeof buf, "a%d-%u-%08x", static_cast<int>(getpid()), counter++, rd());
    return buf;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DefaultTools() {
    // "host=inside:host=inside" as the build configured it; tools not built are absent.
    std::vector<std::pair<std::string, std::string>> tools;
    std::string all = APPLIANCE_DEFAULT_TOOLS;
    size_t pos = 0;
    // For "/h/a=/bin/a:/h/b=/bin/b" the first round takes "/h/a=/bin/a". The last item has no
    // colon after it, so its end becomes the text's size, and pos then lands one past that and
    // stops the loop.
    while (pos < all.size()) {
        size_t end = all.find(':', pos);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(pos, end - pos);
        size_t eq = item.find('=');
        // An item without "=" or with an unreadable host file is passed over silently.
        if (eq != std::string::npos && access(item.substr(0, eq).c_str(), R_OK) == 0)
            tools.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        pos = end + 1;
    }
    return tools;
}

// Everything one appliance owns in this process. The descriptors close with it, but ending the
// holder in order takes Destroy, which the destructor calls.
struct Appliance::State {
    std::string id;
    pid_t middle = -1;  // our child; it waits for the holder
    pid_t holder = -1;  // pid 1 of the appliance, as the host sees it
    // Our end of the lifeline. A byte sent on it, or its closing, tells the holder to tear down.
    vlibc::UniqueFd lifeline_w;
    vlibc::UniqueFd control;  // run requests to pid 1
    // Carries the "pid", "ok" and "error" lines during Create and the holder's "done" during
    // Destroy.
    vlibc::UniqueFd status_r;
    vlibc::UniqueFd syslog;
    // The slave is kept open here as well. With no slave open, reads of the master fail and poll
    // reports a hang-up at once, which would make the waiting loops spin between programs.
    vlibc::UniqueFd pty_master, pty_slave;
    vlibc::UniqueFd holder_pidfd;  // signals the holder without the risk of a reused pid
    Namespaces ns;
    std::string pid_ns;
    // Loop device numbers in the order of the holder's "ok" line; -1 means not known.
    int loops[4] = {-1, -1, -1, -1};  // boot, factory, system, hda
    std::vector<SyslogLine> syslog_lines;
    std::string serial;
    bool destroyed = false;
};

FileEntry File(std::string path, std::string contents, mode_t mode) {
    return FileEntry{std::move(path), std::move(contents), {}, mode};
}

// Names a host file as the source and leaves the contents empty; File does the opposite.
FileEntry HostFile(std::string host_source, std::string path, mode_t mode) {
    return FileEntry{std::move(path), {}, std::move(host_source), mode};
}

// The second entry starts where the first ends, 2048 + 4980480 = 4982528. The third leaves a gap,
// as 4982528 + 4194304 = 9176832 lies before 9437184. A change to one size has to be carried into
// the starts that follow it.
std::vector<HdaPartition> Description::DefaultHdaTable() {
    // The layout of the appliance's first disk: system, swap, then the data partition.
    return {{2048, 4980480, 0xfd}, {4982528, 4194304, 0xfd}, {9437184, 2097152, 0xfd}};
}

// A signal takes the place of the exit code, as in "signal 9 (timed out); stderr: ...".
std::string RunResult::Describe() const {
    std::string s = signal ? "signal " + std::to_string(signal) : "exit " + std::to_string(exit_code);
    if (timed_out) s += " (timed out)";
    if (!err.empty()) s += "; stderr: " + err;
    return s;
}

std::string CacheDir() {
    // A variable that is set but empty counts as not set.
    if (const char *env = getenv("VOS_APPLIANCE_CACHE"); env && *env) return env;
    return APPLIANCE_CACHE_DIR;
}
const char *BoardProbePath() { return APPLIANCE_BOARD_PROBE_PATH; }
const char *ShimPath() { return APPLIANCE_SHIM_PATH; }

Appliance::Appliance(std::unique_ptr<State> state) : s_(std::move(state)) {}

Appliance::~Appliance() { (void)Destroy(nullptr); }

// Returns null with the reason in *error. Up to the fork, leaving early just closes the
// descriptors; once the child exists, failures go through Destroy so that it is reaped. The
// configuration, with its pointer to desc, reaches the children as part of the memory that fork
// copies.
std::unique_ptr<Appliance> Appliance::Create(const Description &desc, std::string *error) {
    std::string ignored;
    if (!error) error = &ignored;
    HolderConfig cfg;
    cfg.desc = &desc;
    cfg.id = NewId();
    cfg.temp_root = kTempRoot;
    cfg.boot_image = GetPristineImage("ext2", desc.boot.size_bytes, error);
    // An image is fetched only if the one before it succeeded, so the single test of system_image
    // below covers all three and *error keeps the first failure.
    if (cfg.boot_image) cfg.factory_image = GetPristineImage("ext2", desc.factory.size_bytes, error);
    if (cfg.factory_image) cfg.system_image = GetPristineImage("ext4", desc.system.size_bytes, error);
    if (!cfg.system_image) return nullptr;
    for (const VolumeDesc &v : desc.volumes) {
        // A volume that is not on disk gets a null entry, which keeps the indexes in step with
        // desc.volumes.
        cfg.volume_images.push_back(v.on_disk ? GetPristineImage("ext4", v.size_bytes, error) : nullptr);
        if (v.on_disk && !cfg.volume_images.back()) return nullptr;
    }
    cfg.tools = DefaultTools();
    if (access(ShimPath(), R_OK) == 0) cfg.shim = ShimPath();
    // An existing directory is fine: the appliances share this mount point, and each covers it in
    // a mount namespace of its own.
    if (mkdir(kTempRoot, 0700) != 0 && errno != EEXIST) {
        *error = Errno(std::string("mkdir ") + kTempRoot);
        return nullptr;
    }

    auto s = std::make_unique<State>();
    s->id = cfg.id;
    // The serial port: a pty whose slave becomes /dev/ttyS1. Raw, so that the bytes a
    // program writes arrive unchanged (no CR added before LF).
    s->pty_master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The slave cannot be opened until grantpt and unlockpt have run on the master.
    if (!s->pty_master || grantpt(s->pty_master.get()) != 0 || unlockpt(s->pty_master.get()) != 0) {
        *error = Errno("open a pty");
        return nullptr;
    }
    char slave_name[64];
    if (ptsname_r(s->pty_master.get(), slave_name, sizeof slave_name) != 0) {
        *error = Errno("ptsname");
        return nullptr;
    }
    cfg.pty_slave = slave_name;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process.
    s->pty_slave.reset(open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!s->pty_slave) {
        *error = Errno(std::string("open ") + slave_name);
        return nullptr;
    }
    termios tio{};
    if (tcgetattr(s->pty_slave.get(), &tio) == 0) {
        cfmakeraw(&tio);
        (void)tcsetattr(s->pty_slave.get(), TCSANOW, &tio);  // a cooked line only adds CRs
    }
    (void)fcntl(s->pty_master.get(), F_SETFL, O_NONBLOCK);

    // Created here without an address and inherited by the children. It stays the same socket in
    // all of them, so this process can read what arrives on it inside the appliance.
    s->syslog.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s->syslog) {
        *error = Errno("socket");
        return nullptr;
    }
    // 4 << 20 is 4 MiB. Forcing the size past the system limit needs a privilege, and without it
    // the default size stays.
    int rcvbuf = 4 << 20;
    (void)setsockopt(s->syslog.get(), SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf,
                     sizeof rcvbuf);  // fewer stalls

    int status[2], lifeline[2];
    if (pipe2(status, O_CLOEXEC) != 0) {
        *error = Errno("pipe");
        return nullptr;
    }
    s->status_r.reset(status[0]);
    vlibc::UniqueFd status_w(status[1]);
    // A socket rather than a pipe, so that telling a holder that is already gone to
    // tear down cannot raise SIGPIPE in this process (send with MSG_NOSIGNAL).
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, lifeline) != 0) {
        *error = Errno("socketpair");
        return nullptr;
    }
    vlibc::UniqueFd lifeline_r(lifeline[0]);
    s->lifeline_w.reset(lifeline[1]);
    int control[2];
    // SOCK_SEQPACKET keeps message boundaries: one send is one request and one recv is one whole
    // reply, so neither needs a length in front. Being a Unix socket, it can pass descriptors too.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
        *error = Errno("socketpair");
        return nullptr;
    }
    s->control.reset(control[0]);
    vlibc::UniqueFd control_holder(control[1]);
    // Plain numbers, still owned by the objects above. The children use their inherited copies,
    // and the parent closes its own after the fork.
    cfg.control_fd = control_holder.get();
    cfg.status_fd = status_w.get();
    cfg.lifeline_fd = lifeline_r.get();
    cfg.syslog_socket = s->syslog.get();

    // Text still waiting in stdio buffers would be copied by the fork and could be written twice.
    fflush(nullptr);
    pid_t self = getpid();
    pid_t middle = fork();
    if (middle < 0) {
        *error = Errno("fork");
        return nullptr;
    }
    if (middle == 0) {
        // The middle process: dies with its parent, makes the namespaces, and waits for
        // pid 1 of the new pid namespace, which does all the work.
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // If the parent died before prctl took effect, no signal will come. The parent pid then no
        // longer matches the one noted before the fork, and the child leaves by itself.
        if (getppid() != self) _exit(1);
        // This also drops the inherited write end of the lifeline. A copy left open in this
        // process would keep the holder from seeing end of file when the parent dies.
        CloseAllExcept({cfg.status_fd, cfg.lifeline_fd, cfg.syslog_socket, cfg.control_fd});
        // A network namespace of its own too: nothing an update does needs the host's
        // network, and nothing a test runs may reach it. Only the loopback device is there.
        if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWPID | CLONE_NEWNET) != 0) {
            // The wire format is one line per message. The parent looks for "error " and cuts off
            // those six characters to get the text.
            std::string msg = "error " + Errno("unshare") + "\n";
            (void)vlibc::WriteAll(cfg.status_fd, msg.data(), msg.size());
            _exit(1);
        }
        // Unsharing the pid namespace does not move the caller; its next child becomes pid 1
        // there, so this second fork is needed.
        pid_t holder = fork();
        if (holder < 0) {
            std::string msg = "error " + Errno("fork the holder") + "\n";
            (void)vlibc::WriteAll(cfg.status_fd, msg.data(), msg.size());
            _exit(1);
        }
        // HolderMain must not return: falling through would report pid 0 and then wait for a child
        // that does not exist.
        if (holder == 0) HolderMain(cfg);
        // This process is still in the parent's pid namespace, so the number fork gave it is the
        // one the parent can use under /proc.
        std::string msg = "pid " + std::to_string(holder) + "\n";
        (void)vlibc::WriteAll(cfg.status_fd, msg.data(), msg.size());
        (void)close(cfg.status_fd);
        (void)close(cfg.lifeline_fd);
        (void)close(cfg.syslog_socket);
        (void)close(cfg.control_fd);
        // The copies were closed before this wait, so that end of file on the status pipe depends
        // on the holder's side and not on this process.
        int st = 0;
        (void)vlibc::WaitPidRetry(holder, &st, 0);
        _exit(0);
    }
    // With its own write end still open, the parent would never see the pipe end if both children
    // died.
    status_w.reset();
    lifeline_r.reset();
    control_holder.reset();
    s->middle = middle;
    // From here on the object owns the state, so the failure paths below can call Destroy.
    std::unique_ptr<Appliance> a(new Appliance(std::move(s)));

    // Read "pid N" from the middle and "ok ..." or "error ..." from the holder. The two
    // write independently: on a busy machine the holder's "ok" can come first, so an "ok"
    // ends the reading only once the pid is there too.
    std::string text;
    for (;;) {
        char buf[512];
        ssize_t n = vlibc::ReadRetry(a->s_->status_r.get(), buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        // A read may stop in the middle of a line, so the text is judged only when it ends with a
        // newline.
        if (text.back() != '\n') continue;
        if (text.find("error ") != std::string::npos) break;
        if (text.find("ok ") != std::string::npos && text.find("pid ") != std::string::npos) break;
    }
    std::istringstream lines(text);
    std::string line;
    bool ok = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "pid") {
            words >> a->s_->holder;
        } else if (word == "ok") {
            // "ok 3 4 5 6" sets boot, factory, system and hda in that order.
            for (int &n : a->s_->loops) words >> n;
            ok = true;
        } else if (word == "error") {
            *error = line.substr(6);
        }
    }
    if (!ok) {
        if (error->empty()) *error = "the appliance's holder ended during set-up";
        (void)a->Destroy(nullptr);
        return nullptr;
    }
    // If this fails, the descriptor is not valid and Destroy leaves out its SIGKILL.
    a->s_->holder_pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, a->s_->holder, 0)));
    if (!OpenNamespaces(a->s_->holder, &a->s_->ns, error)) {
        (void)a->Destroy(nullptr);
        return nullptr;
    }
    char ns_name[64] = {};
    std::string ns_link = "/proc/" + std::to_string(a->s_->holder) + "/ns/pid";
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it. The name
    // looks like "pid:[4026532281]".
    if (readlink(ns_link.c_str(), ns_name, sizeof ns_name - 1) > 0) a->s_->pid_ns = ns_name;
    return a;
}

// Returns true once the holder has confirmed its teardown. Further calls do nothing and return
// true, whatever the first one found.
bool Appliance::Destroy(std::string *error) {
    if (!s_ || s_->destroyed) return true;
    s_->destroyed = true;
    PumpCaptures(0);
    // Our namespace handles would keep the (then empty) namespaces alive: drop them
    // first. A byte on the lifeline makes the holder kill, unmount and detach everything;
    // it does not wait for the pipe's EOF, which a child forked from this process
    // (and still holding the write end) would delay.
    s_->ns = Namespaces{};
    (void)send(s_->lifeline_w.get(), "q", 1, MSG_NOSIGNAL);  // EPIPE: the holder is gone already
    s_->lifeline_w.reset();
    bool clean = false;
    std::string rest;
    pollfd p{s_->status_r.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits in steps of 100 ms, 20 seconds at most, on a clock that setting the system time does
    // not move.
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = vlibc::ReadRetry(s_->status_r.get(), buf, sizeof buf);
        // "done" counts once the pipe has ended. An end without it means the holder died part-way.
        if (n <= 0) {
            clean = rest.find("done") != std::string::npos;
            break;
        }
        rest.append(buf, static_cast<size_t>(n));
    }
    if (!clean && s_->holder_pidfd)  // the namespace dies with it; autoclear frees the loops
        (void)syscall(SYS_pidfd_send_signal, s_->holder_pidfd.get(), SIGKILL, nullptr, 0);
    // The middle exits when the holder has ended, so this wait comes after the kill above; it
    // keeps the middle from staying behind as a zombie.
    if (s_->middle > 0) {
        int st;
        (void)vlibc::WaitPidRetry(s_->middle, &st, 0);
    }
    s_->status_r.reset();
    // The last chance to collect output, as the descriptors close next. PumpCaptures then returns
    // at once, and syslog() and serial() go on giving what was gathered.
    PumpCaptures(0);
    s_->syslog.reset();
    s_->pty_slave.reset();
    s_->pty_master.reset();
    if (!clean && error) *error = "the appliance's holder did not confirm its teardown";
    return clean;
}

// Asks pid 1 to start the program as its child, and waits for its end while collecting
// the captures.
RunResult Appliance::RunByHolder(const std::vector<std::string> &argv, const RunOptions &options) {
    RunResult result;
    // Memory files rather than pipes: the program can write any amount while nobody reads, so it
    // cannot block on a full pipe.
    vlibc::UniqueFd in(memfd_create("appliance-stdin", MFD_CLOEXEC));
    vlibc::UniqueFd out(memfd_create("appliance-stdout", MFD_CLOEXEC));
    vlibc::UniqueFd err(memfd_create("appliance-stderr", MFD_CLOEXEC));
    // The rewind matters because a passed descriptor shares its file offset with ours; without it
    // the program would start reading at the end of its input.
    if (!in || !out || !err ||
        vlibc::WriteAll(in.get(), options.stdin_data.data(), options.stdin_data.size()) != 0 ||
        lseek(in.get(), 0, SEEK_SET) < 0) {
        result.err = Errno("appliance: stage stdin/stdout/stderr");
        return result;
    }
    RunRequest request;
    request.cwd = options.cwd;
    request.timeout_sec = options.timeout_sec;
    request.argv = argv;
    request.env = InsideEnvironment(options, options.board_shim);
    std::string payload = EncodeRunRequest(request);
    // The order is fixed: stdin, stdout, stderr.
    int fds[3] = {in.get(), out.get(), err.get()};
    char control[CMSG_SPACE(sizeof fds)] = {};
    iovec iov{payload.data(), payload.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    // Copied bytewise because the data area of a control message need not be aligned for int.
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    if (sendmsg(s_->control.get(), &msg, MSG_NOSIGNAL) != static_cast<ssize_t>(payload.size())) {
        result.err = Errno("appliance: send the run request");
        return result;
    }
    std::string reply;
    // Keeps emptying syslog and the serial port during the run, since a program could otherwise
    // stall on a full buffer. There is no time limit in this loop: timeout_sec went along with the
    // request, and the reply says whether it was hit.
    for (;;) {
        pollfd p[3] = {
            {s_->control.get(), POLLIN, 0}, {s_->syslog.get(), POLLIN, 0}, {s_->pty_master.get(), POLLIN, 0}};
        int n = poll(p, 3, -1);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (p[1].revents || p[2].revents) PumpCaptures(0);
        if (p[0].revents) {
            char buf[256];
            ssize_t r = recv(s_->control.get(), buf, sizeof buf, 0);
            if (r <= 0) break;  // pid 1 is gone
            reply.assign(buf, static_cast<size_t>(r));
            break;
        }
    }
    // The reply holds a raw wait status and a flag. "status 256 0" is exit code 1, and "status 9
    // 1" is signal 9 after a time-out. A reply of another form is put into the error text.
    std::istringstream words(reply);
    std::string word;
    int status = 0, timed_out = 0;
    words >> word;
    if (word == "status" && words >> status >> timed_out) {
        result.timed_out = timed_out != 0;
        if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        } else {
            result.exit_code = WEXITSTATUS(status);
        }
    } else {
        result.err =
            "appliance: " + (reply.empty() ? std::string("pid 1 ended during the run") : reply) + "\n";
    }
    result.out = ReadAllFrom(out.get());
    result.err += ReadAllFrom(err.get());
    return result;
}

// Just one of argv and fn is set: a command goes through pid 1, a function is forked from this
// process. Both end with the short extra reading of the captures.
RunResult Appliance::RunInside(const std::vector<std::string> *argv, const std::function<int()> *fn,
                               const RunOptions &options) {
    RunResult r;
    if (s_->destroyed) {
        r.err = "appliance: already destroyed";
        return r;
    }
    if (argv) {
        r = RunByHolder(*argv, options);
    } else {
        // A forked function meets the board through the emulation linked into this
        // program, so nothing is preloaded.
        RunHooks hooks;
        hooks.watch_fds = {s_->syslog.get(), s_->pty_master.get()};
        hooks.pump = [this] { PumpCaptures(0); };
        // The forked function has no use for the lifeline, and a copy held by it would delay the
        // end of file that the holder sees if this process dies.
        hooks.close_fds = {s_->lifeline_w.get()};
        r = RunInNamespaces(s_->ns, nullptr, fn, options, InsideEnvironment(options, false), hooks);
    }
    // The pty delivers asynchronously: keep reading a little after the program's end.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) PumpCaptures(5);
    return r;
}

RunResult Appliance::Run(const std::vector<std::string> &argv, const RunOptions &options) {
    if (argv.empty()) {
        RunResult r;
        r.err = "appliance: empty command";
        return r;
    }
    return RunInside(&argv, nullptr, options);
}

// The function runs in a forked child, so what it changes in memory is not seen by the caller;
// results have to come back through the exit code, output or files.
RunResult Appliance::RunFunction(const std::function<int()> &fn, const RunOptions &options) {
    return RunInside(nullptr, &fn, options);
}

// The root link in /proc leads into the holder's mount namespace. With holder 42, both "etc/x" and
// "/etc/x" give "/proc/42/root/etc/x". The path works for as long as the holder lives.
std::string HolderHostPath(pid_t holder, std::string_view p) {
    std::string out = "/proc/" + std::to_string(holder) + "/root";
    if (p.empty() || p[0] != '/') out += '/';
    out += p;
    return out;
}

std::string Appliance::HostPath(std::string_view p) const { return HolderHostPath(s_->holder, p); }

bool Appliance::ReadFile(std::string_view p, std::string *contents) const {
    std::ifstream in(HostPath(p), std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    // An empty file makes this insertion set the stream's fail bit, but the text is still an empty
    // string, so the call rightly reports success.
    s << in.rdbuf();
    *contents = s.str();
    return true;
}

// Replaces the whole file but does not create directories. The fchmod is needed because open cuts
// the mode by the umask, turning 0666 into 0644 under 022, and ignores it for a file that already
// exists.
bool Appliance::WriteFile(std::string_view p, std::string_view contents, mode_t mode) const {
    std::string path = HostPath(p);
    vlibc::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return false;
    return vlibc::WriteAll(fd.get(), contents.data(), contents.size()) == 0 && fchmod(fd.get(), mode) == 0;
}

// The indexes must match the order of the "ok" line. The fourth number, the hda, is not given out
// here.
int Appliance::LoopNumber(Partition partition) const {
    switch (partition) {
        case Partition::kBoot:
            return s_->loops[0];
        case Partition::kFactory:
            return s_->loops[1];
        case Partition::kSystem:
            return s_->loops[2];
    }
    return -1;
}

// Reads a file straight from the partition's loop device, whether or not it is mounted inside. A
// child mounts it read-only in a namespace of its own and sends the bytes through a pipe. It exits
// with 0 on success, 1 if the file cannot be opened and 2 if a mount or copy step fails; both
// failures give nullopt.
std::optional<std::string> Appliance::ReadPartitionFile(Partition partition, std::string_view path) const {
    int number = LoopNumber(partition);
    if (number < 0) return std::nullopt;
    const char *type = partition == Partition::kSystem ? "ext4" : "ext2";
    // "noload": the system partition may still be mounted inside; do not replay its journal.
    const char *data = partition == Partition::kSystem ? "noload" : nullptr;
    std::string file(path);
    if (file.empty() || file[0] != '/') file = "/" + file;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
    vlibc::UniqueFd rd(pipefd[0]), wr(pipefd[1]);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        // A private mount namespace that dies with this child: nothing stays mounted.
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        // A new mount namespace can still share mount events with the old one, so everything is
        // made private before the first mount, or the mounts below could show up on the host.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(2);
        if (mkdir(kTempRoot, 0700) != 0 && errno != EEXIST) _exit(2);
        // Gives an empty place for the device node and the mount point, which goes away with the
        // namespace.
        if (mount("tmpfs", kTempRoot, "tmpfs", 0, "mode=0700") != 0) _exit(2);
        std::string node = std::string(kTempRoot) + "/dev";
        std::string mp = std::string(kTempRoot) + "/mnt";
        // Major number 7 is the loop driver, so number 3 makes a node for /dev/loop3.
        if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number))) != 0 ||
            mkdir(mp.c_str(), 0700) != 0 ||
            mount(node.c_str(), mp.c_str(), type, MS_RDONLY | MS_SILENT, data) != 0)
            _exit(2);
        vlibc::UniqueFd fd(open((mp + file).c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) _exit(1);
        char buf[65536];
        ssize_t n;
        while ((n = vlibc::ReadRetry(fd.get(), buf, sizeof buf)) > 0)
            if (vlibc::WriteAll(wr.get(), buf, static_cast<size_t>(n)) != 0) _exit(2);
        _exit(n < 0 ? 2 : 0);
    }
    // Without this the loop below would wait forever, as the pipe does not end while a write end
    // is open here.
    wr.reset();
    std::string contents;
    char buf[65536];
    ssize_t n;
    // Read to the end before waiting for the child: a file larger than the pipe holds would block
    // the child's write, and each side would wait for the other.
    while ((n = vlibc::ReadRetry(rd.get(), buf, sizeof buf)) > 0)
        contents.append(buf, static_cast<size_t>(n));
    int status = 0;
    (void)vlibc::WaitPidRetry(pid, &status, 0);
    // A failure part-way drops the bytes already read, so a cut file is not returned as whole.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return contents;
}

// Moves what is waiting on syslog and the serial port into the state, and tells whether anything
// came. The timeout applies to the first data only; after that both are emptied without blocking.
bool Appliance::PumpCaptures(int timeout_ms) {
    if (!s_->syslog && !s_->pty_master) return false;
    bool got = false;
    pollfd fds[2] = {{s_->syslog.get(), POLLIN, 0}, {s_->pty_master.get(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(s_->syslog.get(), buf, sizeof buf, MSG_DONTWAIT);
        // A datagram may have length 0, so only a negative result ends this loop, unlike the one
        // for the terminal.
        if (n < 0) break;
        // A datagram that cannot be parsed is dropped, but still counts as activity.
        if (auto line = ParseSyslogDatagram(std::string_view(buf, static_cast<size_t>(n))))
            s_->syslog_lines.push_back(std::move(*line));
        got = true;
    }
    for (;;) {
        // The loop relies on the O_NONBLOCK set in Create: with nothing left, the read fails
        // instead of waiting.
        ssize_t n = read(s_->pty_master.get(), buf, sizeof buf);
        if (n <= 0) break;
        s_->serial.append(buf, static_cast<size_t>(n));
        got = true;
    }
    return got;
}

// The reference is to the live list, which later calls extend. Copy the lines that must outlast
// another pump or ClearCaptures.
const std::vector<SyslogLine> &Appliance::syslog() {
    PumpCaptures(0);
    return s_->syslog_lines;
}

const std::string &Appliance::serial() {
    PumpCaptures(0);
    return s_->serial;
}

// Gives an empty list when the file cannot be opened, which is also the case once the holder is
// gone.
std::vector<BoardRequest> Appliance::board_requests() const {
    std::string file;
    if (!ReadFile(std::string(kShimStateDir) + "/requests", &file)) return {};
    return ParseBoardCapture(file);
}

void Appliance::SetBoardAnswers(const BoardAnswers &answers) const {
    // The appliance may be gone: then there is nothing to answer.
    (void)WriteFile(std::string(kShimStateDir) + "/answers", BoardAnswersText(answers), 0666);
    (void)WriteFile(std::string(kShimStateDir) + "/superio", SuperioText(answers), 0666);
}

// Output still on its way is pumped first, so that it is cleared too and does not turn up as part
// of the next run.
void Appliance::ClearCaptures() {
    PumpCaptures(0);
    s_->syslog_lines.clear();
    s_->serial.clear();
    (void)WriteFile(std::string(kShimStateDir) + "/requests", "", 0666);  // see SetBoardAnswers
}

// The descriptors stay owned by the appliance, for polling and not for closing. Destroy closes
// them.
int Appliance::syslog_fd() const { return s_->syslog.get(); }
int Appliance::serial_fd() const { return s_->pty_master.get(); }
pid_t Appliance::holder_pid() const { return s_->holder; }
std::string Appliance::pid_namespace() const { return s_->pid_ns; }
const std::string &Appliance::id() const { return s_->id; }

}  // namespace appliance
