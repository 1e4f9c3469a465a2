// appliance-devkit: a persistent virtual appliance for running the updater by hand.
//
//   appliance-devkit create DIR [--volume-size MIB] [--read-only-volume] [--no-raid]
//                               [--no-initrd] [--file HOSTFILE=PATH]...
//                               [--installed-version MAJOR.MINOR] [--installed-build N]
//                               [--unique TEXT] | [--bare]
//   appliance-devkit run DIR [--progress] [--no-shim] -- CMD [ARG...]
//   appliance-devkit shell DIR
//   appliance-devkit watch DIR
//   appliance-devkit board DIR
//   appliance-devkit destroy DIR
//
// `create` starts a keeper process that owns the appliance (its pid 1 and namespaces) and
// writes, into DIR: keeper.pid, holder.pid, root (a symlink to the appliance's root as
// the host reaches it), syslog.log ("<priority> text" per line) and serial.log (the raw
// bytes written to /dev/ttyS1). `run` and `shell` join the appliance's namespaces; `watch`
// follows /tmp/update.progress; `board` lists the board-controller requests;
// `destroy` stops the keeper, which tears the appliance down.
//
// Unless `--bare` is given, `create` lays down an installed system that the default patch
// of vexa-mkpatch updates: /etc.defaults/vexainfo.conf and /etc/vexainfo.conf (supportraid
// per --no-raid, unique) and /etc.defaults/VERSION (VOS 4.1 build 2900, phase 1 unless
// chosen otherwise). Files given with --file at the same paths win.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/appliance/appliance.h"
#include "tools/appliance/holder.h"
#include "tools/appliance/ns_run.h"
#include "tools/appliance/privilege.h"
#include "tools/appliance/progress_watch.h"
#include "tools/patch/installed_system.h"
#include "updater/update_report.h"

namespace {

using appliance::Appliance;

constexpr const char *kKeeperName = "appliance-keep";

int Usage() {
    fprintf(
        stderr,
        "usage: appliance-devkit create DIR [--volume-size MIB] [--read-only-volume] [--no-raid]\n"
        "                               [--no-initrd] [--file HOSTFILE=PATH]...\n"
        "                               [--installed-version MAJOR.MINOR] [--installed-build N]\n"
        "                               [--unique TEXT] | [--bare]\n"
        "       appliance-devkit run DIR [--progress] [--no-shim] -- CMD [ARG...]\n"
        "       appliance-devkit shell DIR\n"
        "       appliance-devkit watch DIR\n"
        "       appliance-devkit board DIR\n"
        "       appliance-devkit destroy DIR\n");
    return 2;
}

pid_t ReadPid(const std::string &path) {
    std::ifstream in(path);
    long pid = 0;
    if (!(in >> pid) || pid <= 1) return -1;
    return static_cast<pid_t>(pid);
}

std::string Comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// True while pid runs under the given name (a zombie waiting for its reaper has ended).
bool Running(pid_t pid, const std::string &name) {
    return Comm(pid) == name && appliance::ProcessLive(pid);
}

// The holder of a running appliance in DIR, checked against reuse of its pid.
pid_t Holder(const std::string &dir) {
    pid_t pid = ReadPid(dir + "/holder.pid");
    if (pid < 0 || !Running(pid, "appliance-init")) {
        fprintf(stderr, "appliance-devkit: no running appliance in %s\n", dir.c_str());
        return -1;
    }
    return pid;
}

void AppendTo(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "ae");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The keeper: owns the appliance, copies its captures into DIR, and tears it down on
// SIGTERM, SIGINT or SIGHUP.
[[noreturn]] void Keep(const std::string &dir, const appliance::Description &desc, int ready_fd) {
    (void)prctl(PR_SET_NAME, kKeeperName, 0, 0, 0);
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

    std::string error;
    auto a = Appliance::Create(desc, &error);
    if (!a) {
        dprintf(ready_fd, "error %s\n", error.c_str());
        _exit(1);
    }
    std::ofstream(dir + "/keeper.pid") << getpid() << "\n";
    std::ofstream(dir + "/holder.pid") << a->holder_pid() << "\n";
    (void)unlink((dir + "/root").c_str());
    if (symlink(a->HostPath("/").c_str(), (dir + "/root").c_str()) != 0) {
        // Not fatal: the root is still reachable as /proc/<holder>/root.
    }
    dprintf(ready_fd, "ok %d\n", static_cast<int>(a->holder_pid()));
    close(ready_fd);

    size_t syslog_done = 0;
    size_t serial_done = 0;
    for (;;) {
        pollfd fds[3] = {
            {a->syslog_fd(), POLLIN, 0}, {a->serial_fd(), POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents) break;
        a->PumpCaptures(0);
        const auto &lines = a->syslog();
        std::string text;
        for (; syslog_done < lines.size(); ++syslog_done)
            text += "<" + std::to_string(lines[syslog_done].priority) + "> " +
                    lines[syslog_done].text + (lines[syslog_done].text.ends_with('\n') ? "" : "\n");
        if (!text.empty()) AppendTo(dir + "/syslog.log", text);
        const std::string &serial = a->serial();
        if (serial.size() > serial_done) {
            AppendTo(dir + "/serial.log", serial.substr(serial_done));
            serial_done = serial.size();
        }
    }
    (void)a->Destroy(&error);
    for (const char *f : {"/root", "/holder.pid", "/keeper.pid"}) (void)unlink((dir + f).c_str());
    _exit(0);
}

int Create(const std::string &dir, int argc, char **argv) {
    appliance::Description desc;
    vexa_patch::Installed installed;
    bool bare = false;
    bool chose_installed = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--bare") {
            bare = true;
        } else if (arg == "--installed-version" && i + 1 < argc) {
            if (!vexa_patch::ParseMajorMinor(argv[++i], &installed)) {
                fprintf(stderr, "appliance-devkit: --installed-version wants MAJOR.MINOR, not %s\n",
                        argv[i]);
                return 2;
            }
            chose_installed = true;
        } else if (arg == "--installed-build" && i + 1 < argc) {
            installed.build = argv[++i];
            if (!vexa_patch::AllDigits(installed.build)) {
                fprintf(stderr, "appliance-devkit: --installed-build wants a number, not %s\n",
                        argv[i]);
                return 2;
            }
            chose_installed = true;
        } else if (arg == "--unique" && i + 1 < argc) {
            installed.unique = argv[++i];
            chose_installed = true;
        } else if (arg == "--volume-size" && i + 1 < argc) {
            desc.volumes[0].size_bytes = std::strtoull(argv[++i], nullptr, 10) * appliance::kMiB;
        } else if (arg == "--read-only-volume") {
            desc.volumes[0].read_only = true;
        } else if (arg == "--no-raid") {
            desc.raid = false;
        } else if (arg == "--no-initrd") {
            desc.initrd = false;
        } else if (arg == "--file" && i + 1 < argc) {
            std::string v = argv[++i];
            size_t eq = v.find('=');
            if (eq == std::string::npos) return Usage();
            desc.files.push_back(appliance::HostFile(v.substr(0, eq), v.substr(eq + 1), 0755));
        } else {
            return Usage();
        }
    }
    if (bare && chose_installed) {
        fprintf(stderr, "appliance-devkit: --bare takes no installed system options\n");
        return 2;
    }
    if (!bare) {
        // Ahead of the --file entries, so that those win at the same paths.
        std::vector<appliance::FileEntry> files;
        for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, desc.raid))
            files.push_back(appliance::File(f.path, f.text));
        files.insert(files.end(), desc.files.begin(), desc.files.end());
        desc.files = std::move(files);
    }
    std::string why = appliance::MissingPrivilege();
    if (!why.empty()) {
        fprintf(stderr, "appliance-devkit: %s\n", why.c_str());
        return 1;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "appliance-devkit: mkdir %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    if (pid_t old = ReadPid(dir + "/holder.pid"); old > 0 && Running(old, "appliance-init")) {
        fprintf(stderr, "appliance-devkit: %s already holds a running appliance\n", dir.c_str());
        return 1;
    }
    // The captures of an appliance that ran in DIR before start over.
    for (const char *f : {"/syslog.log", "/serial.log"}) (void)unlink((dir + f).c_str());
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 1;
    fflush(nullptr);
    pid_t keeper = fork();
    if (keeper < 0) return 1;
    if (keeper == 0) {
        close(ready[0]);
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (fork() != 0) _exit(0);  // the keeper is not our child: it outlives this command
        Keep(dir, desc, ready[1]);
    }
    close(ready[1]);
    int st;
    (void)waitpid(keeper, &st, 0);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = read(ready[0], buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(ready[0]);
    if (answer.rfind("ok ", 0) != 0) {
        fprintf(stderr, "appliance-devkit: %s",
                answer.empty() ? "the keeper died\n" : answer.substr(6).c_str());
        return 1;
    }
    printf("appliance running in %s (pid 1 is %s); root: %s/root\n", dir.c_str(),
           answer.substr(3, answer.size() - 4).c_str(), dir.c_str());
    return 0;
}

int RunIn(const std::string &dir, std::vector<std::string> command, bool progress, bool shim) {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    appliance::Namespaces ns;
    std::string error;
    if (!appliance::OpenNamespaces(holder, &ns, &error)) {
        fprintf(stderr, "appliance-devkit: %s\n", error.c_str());
        return 1;
    }
    appliance::RunOptions options;
    options.board_shim = shim;
    options.timeout_sec = 24 * 3600;
    if (command.size() == 1 && command[0] == "<shell>") {
        command = {access(appliance::HolderHostPath(holder, "/bin/bash").c_str(), X_OK) == 0
                       ? "/bin/bash"
                       : "/bin/sh",
                   "-i"};
        options.env.push_back("PS1=[appliance \\w]# ");
    }
    appliance::RunHooks hooks;
    hooks.inherit_stdio = true;
    appliance::ProgressWatcher watcher(appliance::HolderHostPath(holder, kUpdateProgressPath), stderr);
    if (progress) hooks.tick = [&watcher] { (void)watcher.Poll(); };
    auto env = appliance::InsideEnvironment(options, shim);
    appliance::RunResult r = appliance::RunInNamespaces(ns, &command, nullptr, options, env, hooks);
    if (progress) (void)watcher.Finish();
    if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());
    return r.signal ? 128 + r.signal : r.exit_code;
}

int Watch(const std::string &dir) {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    appliance::ProgressWatcher watcher(appliance::HolderHostPath(holder, kUpdateProgressPath), stdout);
    while (!watcher.Poll()) {
        if (!Running(holder, "appliance-init")) break;  // the appliance went away
        usleep(200000);
    }
    int code = watcher.Finish();
    return code < 0 ? 1 : 0;
}

int Board(const std::string &dir) {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    std::ifstream in(appliance::HolderHostPath(holder, std::string(appliance::kShimStateDir) + "/requests"),
                     std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto &r : appliance::ParseBoardCapture(file)) {
        printf("0x%08X", r.request);
        if (auto c = appliance::DecodeBoardCommand(r))
            printf(" command=0x%04X length=%d data=\"%s\"", c->command, c->length, c->data.c_str());
        else if (auto s = appliance::DecodeBoardSchedule(r))
            printf(" schedule count=%d enabled=%d", s->count, s->enabled);
        else
            for (unsigned char ch : r.data) printf(" %02x", ch);
        printf("\n");
    }
    return 0;
}

int Destroy(const std::string &dir) {
    pid_t keeper = ReadPid(dir + "/keeper.pid");
    if (keeper < 0 || !Running(keeper, kKeeperName)) {
        fprintf(stderr, "appliance-devkit: no running appliance in %s\n", dir.c_str());
        return 1;
    }
    if (kill(keeper, SIGTERM) != 0) return 1;
    for (int i = 0; i < 3000 && Running(keeper, kKeeperName); ++i) usleep(10000);
    if (Running(keeper, kKeeperName)) {
        fprintf(stderr, "appliance-devkit: the keeper (pid %d) did not stop\n",
                static_cast<int>(keeper));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    std::string cmd = argv[1];
    std::string dir = argv[2];
    if (cmd == "create") return Create(dir, argc - 3, argv + 3);
    if (cmd == "shell") return RunIn(dir, {"<shell>"}, false, true);
    if (cmd == "watch") return Watch(dir);
    if (cmd == "board") return Board(dir);
    if (cmd == "destroy") return Destroy(dir);
    if (cmd == "run") {
        bool progress = false, shim = true;
        int i = 3;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
            if (std::strcmp(argv[i], "--progress") == 0)
                progress = true;
            else if (std::strcmp(argv[i], "--no-shim") == 0)
                shim = false;
            else
                return Usage();
        }
        if (i + 1 >= argc) return Usage();
        return RunIn(dir, std::vector<std::string>(argv + i + 1, argv + argc), progress, shim);
    }
    return Usage();
}
