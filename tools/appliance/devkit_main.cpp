// appliance-devkit: a persistent virtual appliance for running the updater by hand.
//
//   appliance-devkit create DIR [--volume-size MIB] [--boot-size MIB] [--system-size MIB]
//                               [--read-only-volume] [--no-raid] [--no-initrd]
//                               [--file HOSTFILE=PATH]...
//                               [--installed-version MAJOR.MINOR] [--installed-build N]
//                               [--unique TEXT] | [--bare] [--trust-key PEM]...
//   appliance-devkit run DIR [--progress] [--no-shim] [--patch PATCHDIR] -- CMD [ARG...]
//   (the run synopsis of the usage text leaves --patch to the details)
//   appliance-devkit shell DIR
//   appliance-devkit watch DIR
//   appliance-devkit board DIR
//   appliance-devkit destroy DIR
//
// Every command takes --help (its usage on standard output, status 0); a usage error says
// what was wrong, then shows the usage on standard error and exits with status 2. A word
// that starts with "-" is always an option, never DIR (write "./-dir" for such a folder).
//
// `create` starts a keeper process that owns the appliance (its pid 1 and namespaces) and
// writes, into DIR: keeper.pid, holder.pid, root (a symlink to the appliance's root as
// the host reaches it), syslog.log ("<priority> text" per line) and serial.log (the raw
// bytes written to /dev/ttyS1), both made empty at the start. DIR must be a folder owned by
// the caller (made when missing); files are written into it without following links, and
// when one cannot be written the appliance is torn down and `create` fails. `run` and
// `shell` join the appliance's namespaces; `watch` follows /tmp/update.progress; `board`
// lists the board-controller requests; `destroy` stops the keeper, which tears the
// appliance down.
//
// Unless `--bare` is given, `create` lays down an installed system that the default patch
// of vexa-mkpatch updates: /etc.defaults/vexainfo.conf and /etc/vexainfo.conf (supportraid
// per --no-raid, unique) and /etc.defaults/VERSION (VOS 4.1 build 2900, phase 1 unless
// chosen otherwise), and that release's boot images on the boot partition (zImage, rd.gz,
// vender, grub_cksum.vexa, checksum.vexa) and factory partition (EFI/boot/VexaBootLoader.efi,
// startup.nsh). Files given with --file at the same paths win. `--trust-key` installs the
// public half of an Ed25519 key into the installed system's trusted keys.
//
// Before `run` starts an update run (CMD is a program named "updater" without -c, -d or
// -h, or --patch names the patch folder), it does what the front end does: when the
// appliance has trusted keys or the patch carries a manifest, it runs the installed
// verifier, /usr/bin/vexa-update verify-patch PATCHDIR, shows its verdict, and starts CMD
// only when the verifier accepts the patch; otherwise it exits with the verifier's status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "corelib/fd.h"
#include "tools/appliance/appliance.h"
#include "tools/appliance/holder.h"
#include "tools/appliance/ns_run.h"
#include "tools/appliance/privilege.h"
#include "tools/appliance/progress_watch.h"
#include "tools/patch/installed_system.h"
#include "updater/patch_manifest.h"
#include "updater/update_report.h"
#include "updater/update_run.h"

namespace {

using appliance::Appliance;

constexpr const char *kKeeperName = "appliance-keep";

// ---- Usage ------------------------------------------------------------------------------

struct CommandHelp {
    const char *name;
    const char *synopsis;  // after "appliance-devkit "
    const char *summary;   // one line, for the list of commands
    const char *details;   // printed after the synopsis by "COMMAND --help"
};

constexpr CommandHelp kCreate{
    "create",
    "create DIR [--volume-size MIB] [--boot-size MIB] [--system-size MIB]\n"
    "                               [--read-only-volume] [--no-raid] [--no-initrd]\n"
    "                               [--file HOSTFILE=PATH]...\n"
    "                               [--installed-version MAJOR.MINOR] [--installed-build N]\n"
    "                               [--unique TEXT] | [--bare] [--trust-key PEM]...",
    "start an appliance kept in DIR, with VOS 4.1-2900 installed",
    "Starts a virtual appliance and keeps it running in the background; DIR (a folder owned\n"
    "by you, made when missing) gets keeper.pid, holder.pid, root (the appliance's root),\n"
    "syslog.log and serial.log.\n"
    "\n"
    "  --volume-size MIB                 size of /volume1 in MiB (default 64)\n"
    "  --boot-size MIB                   size of the boot partition /dev/vexaboot2 in MiB\n"
    "                                    (default 32; a patch's hda1.tgz is installed there)\n"
    "  --system-size MIB                 size of the system partition in MiB (default 128;\n"
    "                                    the analysis wants the patch's extractsize + 10 MiB)\n"
    "  --read-only-volume                /volume1 mounted read-only\n"
    "  --no-raid                         system partition /dev/sda1 instead of /dev/md0;\n"
    "                                    supportraid=\"no\"\n"
    "  --no-initrd                       no /initrd (what a network install looks like)\n"
    "  --file HOSTFILE=PATH              copy a host file in; wins over the installed\n"
    "                                    system's files\n"
    "  --installed-version MAJOR.MINOR   version of the installed system (default 4.1)\n"
    "  --installed-build N               its build number (default 2900)\n"
    "  --unique TEXT                     its model identifier (default vexa_x86_vs200)\n"
    "  --bare                            no installed system at all\n"
    "  --trust-key PEM                   install the public half of this Ed25519 key (a\n"
    "                                    public or private PEM key file) as a trusted\n"
    "                                    patch key in /etc.defaults/update-keys; repeatable\n"};
constexpr CommandHelp kRun{
    "run", "run DIR [--progress] [--no-shim] -- CMD [ARG...]", "run a program inside the appliance",
    "Runs CMD inside the appliance of DIR with this terminal, and exits with its status.\n"
    "\n"
    "Before an update run (CMD is a program named \"updater\" without -c, -d or -h, whose\n"
    "folder is the patch; or --patch names the patch) it does what the front end does:\n"
    "when the appliance has trusted keys or the patch has a manifest, it runs the installed\n"
    "verifier (vexa-update verify-patch PATCHDIR), shows its verdict, and starts CMD only\n"
    "when the patch is good; otherwise it exits with the verifier's status.\n"
    "\n"
    "  --progress        start from no progress record, draw /tmp/update.progress as a bar\n"
    "                    while CMD runs, and name the result at the end\n"
    "  --no-shim         no board-controller emulation (/dev/vexabios then answers ENOTTY)\n"
    "  --patch PATCHDIR  the patch folder (inside the appliance) of the update CMD runs,\n"
    "                    when CMD is not the updater itself (e.g. strace ... updater)\n"};
constexpr CommandHelp kShell{"shell", "shell DIR", "an interactive shell inside the appliance",
                             "Starts an interactive shell inside the appliance of DIR.\n"};
constexpr CommandHelp kWatch{"watch", "watch DIR", "follow /tmp/update.progress",
                             "Draws the appliance's /tmp/update.progress as a bar until a run\n"
                             "ends, waiting for the file when no run has written it yet.\n"};
constexpr CommandHelp kBoard{"board", "board DIR", "list the board-controller requests",
                             "Lists the board-controller requests the programs run inside\n"
                             "the appliance of DIR have made, one per line.\n"};
constexpr CommandHelp kDestroy{"destroy", "destroy DIR", "stop the appliance and free all it used",
                               "Stops the appliance of DIR: kills its programs, unmounts its\n"
                               "file systems and frees its loop devices.\n"};
constexpr const CommandHelp *kCommands[] = {&kCreate, &kRun, &kShell, &kWatch, &kBoard, &kDestroy};

void PrintCommandUsage(FILE *out, const CommandHelp &c) {
    fprintf(out, "usage: appliance-devkit %s\n\n%s", c.synopsis, c.details);
}

void PrintUsage(FILE *out) {
    fprintf(out,
            "usage: appliance-devkit COMMAND DIR [OPTION...]\n"
            "\n"
            "A virtual appliance that stays up between commands, for running the updater by\n"
            "hand (needs root). DIR is the folder that keeps track of one appliance.\n"
            "\n"
            "commands:\n");
    for (const CommandHelp *c : kCommands) fprintf(out, "  %-9s %s\n", c->name, c->summary);
    fprintf(out, "\n\"appliance-devkit COMMAND --help\" shows the options of one command.\n");
}

// A usage error of `command` (nullptr: of the command line as a whole): says what was
// wrong, then shows the usage (of a command: its synopsis). Returns the exit status 2.
[[gnu::format(printf, 2, 3)]] int UsageError(const CommandHelp *command, const char *fmt, ...) {
    fprintf(stderr, "appliance-devkit%s%s: ", command ? " " : "", command ? command->name : "");
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n");
    if (command)
        fprintf(stderr, "usage: appliance-devkit %s\n(\"appliance-devkit %s --help\" tells more)\n",
                command->synopsis, command->name);
    else
        PrintUsage(stderr);
    return 2;
}

bool IsHelp(const std::string &word) { return word == "--help" || word == "-h"; }

// The words of one command after its name. Options are words that start with "-"; the one
// word that does not is DIR.
class Words {
public:
    Words(const CommandHelp &command, int argc, char **argv) : command_(command) {
        for (int i = 0; i < argc; ++i) words_.emplace_back(argv[i]);
    }
    bool AtEnd() const { return next_ >= words_.size(); }
    const std::string &Take() { return words_[next_++]; }
    // Everything not taken yet.
    std::vector<std::string> Rest() const {
        return {words_.begin() + static_cast<std::ptrdiff_t>(next_), words_.end()};
    }
    // The value of option `option`: the next word. A missing value is a usage error.
    bool Value(const std::string &option, std::string *value) {
        if (AtEnd()) {
            status_ = UsageError(&command_, "%s wants a value", option.c_str());
            return false;
        }
        *value = Take();
        return true;
    }
    // Takes `word` as DIR; a second one is a usage error.
    bool Dir(const std::string &word) {
        if (!dir_.empty()) {
            status_ =
                UsageError(&command_, "unexpected argument '%s' (DIR is %s)", word.c_str(), dir_.c_str());
            return false;
        }
        dir_ = word;
        return true;
    }
    // After the last word: a usage error when no DIR was given.
    bool HaveDir() {
        if (dir_.empty()) {
            status_ = UsageError(&command_, "missing DIR");
            return false;
        }
        return true;
    }
    int UnknownOption(const std::string &word) {
        return status_ = UsageError(&command_, "unknown option '%s'", word.c_str());
    }
    int Help() {
        PrintCommandUsage(stdout, command_);
        return status_ = 0;
    }
    const std::string &dir() const { return dir_; }
    // The exit status of a command line that stopped early (usage error or help).
    int status() const { return status_; }
    const CommandHelp &command() const { return command_; }

private:
    const CommandHelp &command_;
    std::vector<std::string> words_;
    size_t next_ = 0;
    std::string dir_;
    int status_ = 2;
};

// Reads a command line that takes only DIR (and --help). False when it stopped early;
// *status is then the exit status.
bool DirOnly(Words &w, int *status) {
    while (!w.AtEnd()) {
        const std::string &word = w.Take();
        if (IsHelp(word)) {
            *status = w.Help();
            return false;
        }
        if (word.starts_with("-")) {
            *status = w.UnknownOption(word);
            return false;
        }
        if (!w.Dir(word)) {
            *status = w.status();
            return false;
        }
    }
    if (!w.HaveDir()) {
        *status = w.status();
        return false;
    }
    return true;
}

// ---- Files in DIR -----------------------------------------------------------------------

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
bool Running(pid_t pid, const std::string &name) { return Comm(pid) == name && appliance::ProcessLive(pid); }

// The holder of a running appliance in DIR, checked against reuse of its pid.
pid_t Holder(const std::string &dir) {
    pid_t pid = ReadPid(dir + "/holder.pid");
    if (pid < 0 || !Running(pid, "appliance-init")) {
        fprintf(stderr, "appliance-devkit: no running appliance in %s\n", dir.c_str());
        return -1;
    }
    return pid;
}

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Replaces `name` in the folder `dir_fd` with a new file holding `text`. Whatever was
// there is removed, not written through: a symbolic link planted under the name is never
// followed. False with *error set on any failure.
bool WriteFileAt(int dir_fd, const char *name, const std::string &text, std::string *error) {
    if (unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) {
        const int err = errno;
        struct stat st {};
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = err;
            *error = Errno(std::string("remove the old ") + name);
            return false;
        }
        // Nothing there to remove (a read-only folder says so with EROFS): the create
        // below tells what is wrong.
    }
    vlibc::UniqueFd fd(openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        *error = Errno(std::string("create ") + name);
        return false;
    }
    if (vlibc::WriteAll(fd.get(), text.data(), text.size()) != 0) {
        *error = Errno(std::string("write ") + name);
        return false;
    }
    if (close(fd.release()) != 0) {
        *error = Errno(std::string("write ") + name);
        return false;
    }
    return true;
}

// Appends to a capture file in DIR (made again when someone removed it).
void AppendAt(int dir_fd, const char *name, const std::string &text) {
    vlibc::UniqueFd fd(openat(dir_fd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return;  // the captures are a convenience; the appliance runs on without them
    // A short capture file is all a failed write can cost; nothing to undo.
    (void)vlibc::WriteAll(fd.get(), text.data(), text.size());
}

// Opens DIR for `create`, making it when missing: it must be a folder (not a link to one)
// owned by the caller. An invalid fd with *error set otherwise.
vlibc::UniqueFd OpenOwnDir(const std::string &dir, std::string *error) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    vlibc::UniqueFd fd(open(dir.c_str(), kFlags));
    if (!fd && errno == ENOENT) {
        if (mkdir(dir.c_str(), 0755) != 0) {
            *error = Errno("cannot make " + dir);
            return {};
        }
        fd.reset(open(dir.c_str(), kFlags));
    }
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP)
            *error = dir + " is not a folder";
        else
            *error = Errno("cannot open " + dir);
        return {};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        *error = Errno("cannot look at " + dir);
        return {};
    }
    if (st.st_uid != geteuid()) {
        *error = dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to you (uid " +
                 std::to_string(geteuid()) + ")";
        return {};
    }
    return fd;
}

// ---- create -----------------------------------------------------------------------------

// The keeper: owns the appliance, copies its captures into DIR, and tears it down on
// SIGTERM, SIGINT or SIGHUP. Tells the creating command "ok <holder pid>" or "error
// <text>" on ready_fd.
[[noreturn]] void Keep(int dir_fd, const std::string &dir, const appliance::Description &desc, int ready_fd) {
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
    // Without these files nobody could find the appliance again, let alone destroy it:
    // a failure tears it down now.
    const char *const kMade[] = {"root", "holder.pid", "keeper.pid"};
    bool made = WriteFileAt(dir_fd, "keeper.pid", std::to_string(getpid()) + "\n", &error) &&
                WriteFileAt(dir_fd, "holder.pid", std::to_string(a->holder_pid()) + "\n", &error);
    if (made && unlinkat(dir_fd, "root", 0) != 0 && errno != ENOENT) {
        error = Errno("remove the old root");
        made = false;
    }
    if (made && symlinkat(a->HostPath("/").c_str(), dir_fd, "root") != 0) {
        error = Errno("create root");
        made = false;
    }
    if (!made) {
        std::string teardown;
        const bool clean = a->Destroy(&teardown);
        for (const char *f : kMade) (void)unlinkat(dir_fd, f, 0);  // only what was made
        dprintf(ready_fd, "error %s: cannot %s; the appliance was torn down%s%s\n", dir.c_str(),
                error.c_str(), clean ? "" : ", not cleanly: ", teardown.c_str());
        _exit(1);
    }
    if (sfd < 0) {
        // Without the signal fd, destroy could not reach the keeper.
        (void)a->Destroy(nullptr);
        for (const char *f : kMade) (void)unlinkat(dir_fd, f, 0);
        dprintf(ready_fd, "error %s\n", Errno("signalfd").c_str());
        _exit(1);
    }
    dprintf(ready_fd, "ok %d\n", static_cast<int>(a->holder_pid()));
    close(ready_fd);

    size_t syslog_done = 0;
    size_t serial_done = 0;
    for (;;) {
        pollfd fds[3] = {{a->syslog_fd(), POLLIN, 0}, {a->serial_fd(), POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents) break;
        a->PumpCaptures(0);
        const auto &lines = a->syslog();
        std::string text;
        // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
        // a chain of operator+ on a temporary string.
        for (; syslog_done < lines.size(); ++syslog_done) {
            const appliance::SyslogLine &l = lines[syslog_done];
            text += '<';
            text += std::to_string(l.priority);
            text += "> ";
            text += l.text;
            if (!l.text.ends_with('\n')) text += '\n';
        }
        if (!text.empty()) AppendAt(dir_fd, "syslog.log", text);
        const std::string &serial = a->serial();
        if (serial.size() > serial_done) {
            AppendAt(dir_fd, "serial.log", serial.substr(serial_done));
            serial_done = serial.size();
        }
    }
    (void)a->Destroy(&error);  // nobody is left to tell; destroy waits for the keeper to end
    for (const char *f : kMade) (void)unlinkat(dir_fd, f, 0);
    _exit(0);
}

// "64" -> 64 MiB in bytes. A positive whole number of MiB whose byte count fits.
bool ParseMiB(const std::string &text, uint64_t *bytes) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long mib = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || mib == 0 ||
        mib > std::numeric_limits<uint64_t>::max() / appliance::kMiB)
        return false;
    *bytes = mib * appliance::kMiB;
    return true;
}

int Create(Words &w) {
    appliance::Description desc;
    // The install copies each boot image beside the one it replaces: a second update
    // needs room for the patch's updater (and hda1.tgz) twice.
    desc.boot.size_bytes = 32 * appliance::kMiB;
    vexa_patch::Installed installed;
    bool bare = false;
    bool chose_installed = false;
    std::vector<appliance::FileEntry> trusted;
    while (!w.AtEnd()) {
        const std::string arg = w.Take();
        std::string v;
        if (IsHelp(arg)) {
            return w.Help();
        } else if (arg == "--bare") {
            bare = true;
        } else if (arg == "--installed-version") {
            if (!w.Value(arg, &v)) return w.status();
            if (!vexa_patch::ParseMajorMinor(v, &installed))
                return UsageError(&kCreate, "--installed-version wants MAJOR.MINOR, not '%s'", v.c_str());
            chose_installed = true;
        } else if (arg == "--installed-build") {
            if (!w.Value(arg, &v)) return w.status();
            if (!vexa_patch::AllDigits(v))
                return UsageError(&kCreate, "--installed-build wants a number, not '%s'", v.c_str());
            installed.build = v;
            chose_installed = true;
        } else if (arg == "--unique") {
            if (!w.Value(arg, &v)) return w.status();
            installed.unique = v;
            chose_installed = true;
        } else if (arg == "--volume-size") {
            if (!w.Value(arg, &v)) return w.status();
            // Zero would make the volume's tmpfs unlimited: the volume would not be
            // size-exact, and the free-space checks would test nothing.
            if (!ParseMiB(v, &desc.volumes[0].size_bytes))
                return UsageError(&kCreate, "--volume-size wants a positive whole number of MiB, not '%s'",
                                  v.c_str());
        } else if (arg == "--boot-size") {
            if (!w.Value(arg, &v)) return w.status();
            if (!ParseMiB(v, &desc.boot.size_bytes))
                return UsageError(&kCreate, "--boot-size wants a positive whole number of MiB, not '%s'",
                                  v.c_str());
        } else if (arg == "--system-size") {
            if (!w.Value(arg, &v)) return w.status();
            if (!ParseMiB(v, &desc.system.size_bytes))
                return UsageError(&kCreate, "--system-size wants a positive whole number of MiB, not '%s'",
                                  v.c_str());
        } else if (arg == "--read-only-volume") {
            desc.volumes[0].read_only = true;
        } else if (arg == "--no-raid") {
            desc.raid = false;
        } else if (arg == "--no-initrd") {
            desc.initrd = false;
        } else if (arg == "--file") {
            if (!w.Value(arg, &v)) return w.status();
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                return UsageError(&kCreate, "--file wants HOSTFILE=PATH, not '%s'", v.c_str());
            desc.files.push_back(appliance::HostFile(v.substr(0, eq), v.substr(eq + 1), 0755));
        } else if (arg == "--trust-key") {
            if (!w.Value(arg, &v)) return w.status();
            patch_manifest::Key key;
            std::string why;
            if (!key.ReadPemFile(v, true, &why))
                return UsageError(&kCreate, "--trust-key %s: %s (want an Ed25519 key in PEM form)", v.c_str(),
                                  why.c_str());
            // Only the public half goes in: a private key has no business on the appliance.
            // Named after the key, so that one key given twice is one file.
            trusted.push_back(appliance::File(
                std::string(patch_manifest::kTrustedKeysDir) + "/" + key.Id().substr(0, 16) + ".pem",
                key.PublicPem()));
        } else if (arg.starts_with("-")) {
            return w.UnknownOption(arg);
        } else if (!w.Dir(arg)) {
            return w.status();
        }
    }
    if (!w.HaveDir()) return w.status();
    desc.files.insert(desc.files.end(), trusted.begin(), trusted.end());
    if (bare && chose_installed) return UsageError(&kCreate, "--bare takes no installed system options");
    const std::string &dir = w.dir();
    if (!bare) {
        // Ahead of the --file entries, so that those win at the same paths.
        std::vector<appliance::FileEntry> files;
        for (const vexa_patch::InstalledFile &f : vexa_patch::InstalledFiles(installed, desc.raid))
            files.push_back(appliance::File(f.path, f.text, f.mode));
        files.insert(files.end(), desc.files.begin(), desc.files.end());
        desc.files = std::move(files);
        for (const vexa_patch::InstalledFile &f : vexa_patch::BootPartitionFiles(installed))
            desc.boot.files.push_back(appliance::File(f.path, f.text));
        for (const vexa_patch::InstalledFile &f : vexa_patch::FactoryPartitionFiles(installed))
            desc.factory.files.push_back(appliance::File(f.path, f.text));
        desc.kernel.hw_revision = installed.hw_revision;
        desc.kernel.hw_version = installed.hw_version;
    }
    std::string why = appliance::MissingPrivilege();
    if (!why.empty()) {
        fprintf(stderr, "appliance-devkit: %s\n", why.c_str());
        return 1;
    }
    std::string error;
    vlibc::UniqueFd dir_fd = OpenOwnDir(dir, &error);
    if (!dir_fd) {
        fprintf(stderr, "appliance-devkit: %s\n", error.c_str());
        return 1;
    }
    if (pid_t old = ReadPid(dir + "/holder.pid"); old > 0 && Running(old, "appliance-init")) {
        fprintf(stderr, "appliance-devkit: %s already holds a running appliance\n", dir.c_str());
        return 1;
    }
    // The captures start over, and exist from the start even when nothing is logged. Made
    // here, before anything runs, they also show that DIR can be written.
    for (const char *f : {"syslog.log", "serial.log"}) {
        if (!WriteFileAt(dir_fd.get(), f, "", &error)) {
            fprintf(stderr, "appliance-devkit: %s: cannot %s\n", dir.c_str(), error.c_str());
            return 1;
        }
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        perror("appliance-devkit: pipe");
        return 1;
    }
    vlibc::UniqueFd ready_r(ready[0]), ready_w(ready[1]);
    fflush(nullptr);
    pid_t keeper = fork();
    if (keeper < 0) {
        perror("appliance-devkit: fork");
        return 1;
    }
    if (keeper == 0) {
        ready_r.reset();
        setsid();
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (fork() != 0) _exit(0);  // the keeper is not our child: it outlives this command
        Keep(dir_fd.get(), dir, desc, ready_w.get());
    }
    ready_w.reset();
    int st;
    (void)vlibc::WaitPidRetry(keeper, &st, 0);  // the intermediate child, gone at once
    // Until EOF: the keeper closes its end once it has answered, or ends.
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = vlibc::ReadRetry(ready_r.get(), buf, sizeof buf)) > 0)
        answer.append(buf, static_cast<size_t>(n));
    if (answer.rfind("ok ", 0) != 0) {
        fprintf(stderr, "appliance-devkit: %s",
                answer.rfind("error ", 0) == 0 ? answer.substr(6).c_str() : "the keeper died\n");
        return 1;
    }
    printf("appliance running in %s (pid 1 is %s); root: %s/root\n", dir.c_str(),
           answer.substr(3, answer.size() - 4).c_str(), dir.c_str());
    return 0;
}

// ---- run, shell, watch, board, destroy ---------------------------------------------------

// Runs `fn` inside the appliance. Its exit status, or -1 with a message.
int CallInside(const appliance::Namespaces &ns, const std::function<int()> &fn) {
    appliance::RunOptions options;
    appliance::RunHooks hooks;
    appliance::RunResult r = appliance::RunInNamespaces(ns, nullptr, &fn, options,
                                                        appliance::InsideEnvironment(options, false), hooks);
    if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());
    return r.signal ? -1 : r.exit_code;
}

// The patch folder of an update run of the updater started as `command`, or "" when the
// command is not one: the folder of a program named "updater" (its own rule, with the
// default volume), unless the arguments ask for a migration run, an on-disk check or help.
std::string UpdatePatchFolder(const std::vector<std::string> &command) {
    const std::string &program = command[0];
    const size_t slash = program.rfind('/');
    if (program.substr(slash == std::string::npos ? 0 : slash + 1) != "updater") return "";
    for (size_t i = 1; i < command.size(); ++i) {
        const std::string &a = command[i];
        if (a.size() > 1 && a[0] == '-' && a.find_first_of("cdh") != std::string::npos) return "";
    }
    char folder[256];
    if (!UpdatePatchDirFromProgram(program.c_str(), "/volume1", folder, sizeof folder)) return "";
    return folder;
}

// What the front end does before it starts a patch's updater: when the appliance has
// trusted keys or the patch has a manifest, the installed verifier decides. Returns 0 to
// go on, else the exit status of the refusal.
int VerifyBeforeUpdate(pid_t holder, const appliance::Namespaces &ns, const std::string &patch) {
    const std::string keys = appliance::HolderHostPath(holder, patch_manifest::kTrustedKeysDir);
    const std::string folder =
        appliance::HolderHostPath(holder, patch.starts_with("/") ? patch : "/" + patch);
    if (!patch_manifest::LoadTrustedKeys(keys).Installed() && !patch_manifest::HasManifest(folder)) return 0;
    const std::vector<std::string> verify{"/usr/bin/vexa-update", "verify-patch", patch};
    appliance::RunOptions options;
    appliance::RunHooks hooks;
    hooks.inherit_stdio = true;
    fflush(nullptr);
    const appliance::RunResult r = appliance::RunInNamespaces(
        ns, &verify, nullptr, options, appliance::InsideEnvironment(options, false), hooks);
    if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());
    if (r.exit_code == 0) return 0;
    const int status = r.signal ? 128 + r.signal : r.exit_code;
    fprintf(stderr,
            "appliance-devkit: the installed verifier refused the patch in %s (status %d): the updater is "
            "not started\n",
            patch.c_str(), status);
    return status;
}

int RunIn(const std::string &dir, std::vector<std::string> command, bool progress, bool shim,
          std::string patch = "") {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    appliance::Namespaces ns;
    std::string error;
    if (!appliance::OpenNamespaces(holder, &ns, &error)) {
        fprintf(stderr, "appliance-devkit: %s\n", error.c_str());
        return 1;
    }
    if (patch.empty() && command[0] != "<shell>") patch = UpdatePatchFolder(command);
    if (!patch.empty()) {
        if (const int refused = VerifyBeforeUpdate(holder, ns, patch); refused != 0) return refused;
    }
    if (progress) {
        // The record of an earlier run would otherwise read as this run's result. Removed
        // from inside, so that no link in the appliance can lead the removal elsewhere.
        const int rc =
            CallInside(ns, [] { return unlink(kUpdateProgressPath) == 0 || errno == ENOENT ? 0 : errno; });
        if (rc != 0) {
            fprintf(stderr, "appliance-devkit: cannot remove the old %s: %s\n", kUpdateProgressPath,
                    rc > 0 ? std::strerror(rc) : "the remover failed");
            return 1;
        }
    }
    appliance::RunOptions options;
    options.board_shim = shim;
    options.timeout_sec = 24 * 3600;
    if (command.size() == 1 && command[0] == "<shell>") {
        command = {access(appliance::HolderHostPath(holder, "/bin/bash").c_str(), X_OK) == 0 ? "/bin/bash"
                                                                                             : "/bin/sh",
                   "-i"};
        options.env.push_back("PS1=[appliance \\w]# ");
    }
    appliance::RunHooks hooks;
    hooks.inherit_stdio = true;
    appliance::ProgressWatcher watcher(appliance::HolderHostPath(holder, kUpdateProgressPath), stderr,
                                       kUpdateProgressPath);
    if (progress) hooks.tick = [&watcher] { (void)watcher.Poll(); };
    auto env = appliance::InsideEnvironment(options, shim);
    appliance::RunResult r = appliance::RunInNamespaces(ns, &command, nullptr, options, env, hooks);
    if (progress) (void)watcher.Finish();
    if (!r.err.empty()) fprintf(stderr, "%s", r.err.c_str());
    return r.signal ? 128 + r.signal : r.exit_code;
}

int Run(Words &w) {
    bool progress = false, shim = true, dashes = false;
    std::string patch;
    while (!w.AtEnd()) {
        const std::string arg = w.Take();
        if (arg == "--") {
            dashes = true;
            break;
        }
        if (IsHelp(arg)) return w.Help();
        if (arg == "--progress") {
            progress = true;
        } else if (arg == "--no-shim") {
            shim = false;
        } else if (arg == "--patch") {
            if (!w.Value(arg, &patch)) return w.status();
            if (patch.empty()) return UsageError(&kRun, "--patch wants a folder");
        } else if (arg.starts_with("-")) {
            return w.UnknownOption(arg);
        } else if (!w.Dir(arg)) {
            return w.status();
        }
    }
    if (!w.HaveDir()) return w.status();
    if (!dashes) return UsageError(&kRun, "missing '--' before the command");
    std::vector<std::string> command = w.Rest();
    if (command.empty()) return UsageError(&kRun, "missing the command after '--'");
    return RunIn(w.dir(), std::move(command), progress, shim, patch);
}

int Watch(const std::string &dir) {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    appliance::ProgressWatcher watcher(appliance::HolderHostPath(holder, kUpdateProgressPath), stdout,
                                       kUpdateProgressPath);
    bool said_waiting = false;
    while (!watcher.Poll()) {
        if (!watcher.Seen() && !said_waiting) {
            printf("waiting for an update to write %s\n", kUpdateProgressPath);
            fflush(stdout);
            said_waiting = true;
        }
        if (!Running(holder, "appliance-init")) break;  // the appliance went away
        usleep(200000);
    }
    int code = watcher.Finish();
    return code < 0 ? 1 : 0;
}

int Board(const std::string &dir) {
    pid_t holder = Holder(dir);
    if (holder < 0) return 1;
    const std::string inside = std::string(appliance::kShimStateDir) + "/requests";
    std::ifstream in(appliance::HolderHostPath(holder, inside), std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto requests = appliance::ParseBoardCapture(file);
    if (requests.empty()) {
        printf("no board-controller requests yet (none in %s)\n", inside.c_str());
        return 0;
    }
    for (const auto &r : requests) {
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
        fprintf(stderr, "appliance-devkit: the keeper (pid %d) did not stop\n", static_cast<int>(keeper));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return UsageError(nullptr, "missing command");
    const std::string cmd = argv[1];
    if (IsHelp(cmd) || cmd == "help") {
        PrintUsage(stdout);
        return 0;
    }
    const CommandHelp *help = nullptr;
    for (const CommandHelp *c : kCommands)
        if (cmd == c->name) help = c;
    if (!help) return UsageError(nullptr, "unknown command '%s'", cmd.c_str());
    Words w(*help, argc - 2, argv + 2);
    if (help == &kCreate) return Create(w);
    if (help == &kRun) return Run(w);
    int status = 2;
    if (!DirOnly(w, &status)) return status;
    if (help == &kShell) return RunIn(w.dir(), {"<shell>"}, false, true);
    if (help == &kWatch) return Watch(w.dir());
    if (help == &kBoard) return Board(w.dir());
    return Destroy(w.dir());
}
