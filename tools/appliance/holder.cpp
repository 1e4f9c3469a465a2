#include "tools/appliance/holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/loop.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "corelib/fd.h"

namespace appliance {

namespace {

// A setup step that failed: the message names the step and the system error.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string &what) { throw SetupError{what + ": " + std::strerror(errno)}; }

void MkdirP(const std::string &path, mode_t mode = 0755) {
    if (path.empty()) return;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MkdirP(path.substr(0, slash), 0755);
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) Fail("mkdir " + path);
    if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);  // not narrowed by the umask
}

void WriteAt(const std::string &path, std::string_view contents, mode_t mode) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) MkdirP(path.substr(0, slash));
    vlibc::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) Fail("create " + path);
    if (vlibc::WriteAll(fd.get(), contents.data(), contents.size()) != 0) Fail("write " + path);
    if (fchmod(fd.get(), mode) != 0) Fail("chmod " + path);
}

std::string ReadHost(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void PlaceFile(const std::string &root, const FileEntry &f) {
    std::string p = f.path;
    if (p.empty() || p[0] != '/') p = "/" + p;
    WriteAt(root + p, f.host_source.empty() ? f.contents : ReadHost(f.host_source), f.mode);
}

void Mount(const std::string &source, const std::string &target, const char *type, unsigned long flags,
           const std::string &data = {}) {
    if (mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        Fail(std::string("mount ") + (type ? type : "bind") + " " + source + " on " + target);
}

void Node(const std::string &path, mode_t type, unsigned major, unsigned minor, mode_t mode = 0666) {
    if (mknod(path.c_str(), type | mode, makedev(major, minor)) != 0) Fail("mknod " + path);
    if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
}

void Symlink(const std::string &target, const std::string &link) {
    if (symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

// "/volume1" -> "volume1": the image name of an on-disk volume.
std::string VolumeImageName(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    return name.empty() ? "volume" : name;
}

struct Layout {
    std::string base, root, img, dev, upper, work, kernel, mnt;
};

class Holder {
public:
    explicit Holder(const HolderConfig &c) : c_(c) {}

    void Setup();
    std::string Numbers() const {
        return std::to_string(boot_) + " " + std::to_string(factory_) + " " + std::to_string(system_) + " " +
               std::to_string(hda_);
    }
    [[noreturn]] void Serve();
    [[noreturn]] void Teardown(const char *final_word);

private:
    void StartProgram();
    void ProgramEnded(int status);
    void MakeImages();
    int MakePartition(const std::string &name, const std::string &fs_type, const PristineImage &image,
                      const PartitionDesc &part);
    void MakeRootTree();
    void MountAll();
    void MountVolumes();

    const HolderConfig &c_;
    Layout l_;
    std::vector<vlibc::UniqueFd> loops_;
    int boot_ = -1, factory_ = -1, system_ = -1, hda_ = -1;
    // The on_disk volumes, in the order of desc->volumes: loop number, and whether the
    // image was made by this appliance (then its files are placed).
    std::vector<int> volume_loops_;
    std::vector<bool> volume_fresh_;
    bool private_ = false;  // our mount namespace no longer propagates to the host's
    bool entered_ = false;  // pivoted into the root: /proc is this namespace's own
    // The program started for the owner, while it runs.
    pid_t program_ = -1;
    bool timed_out_ = false;
    std::chrono::steady_clock::time_point deadline_, kill_at_;
};

// The appliance's network namespace starts with its loopback device down; programs that
// talk to themselves over 127.0.0.1 expect it up.
void BringUpLoopback() {
    vlibc::UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s) Fail("socket for lo");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) Fail("read the flags of lo");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) Fail("bring lo up");
}

void Holder::Setup() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("make / private");
    private_ = true;
    // The private tmpfs: every per-appliance file lives here and vanishes with the
    // namespace. The host only ever sees the empty directory it is mounted over.
    Mount("tmpfs", c_.temp_root, "tmpfs", MS_NOSUID, "mode=0755");
    l_.base = c_.temp_root + "/" + c_.id;
    l_.root = l_.base + "/root";
    l_.img = l_.base + "/img";
    l_.dev = l_.base + "/dev";
    l_.upper = l_.base + "/usr-upper";
    l_.work = l_.base + "/usr-work";
    l_.kernel = l_.base + "/kernel";
    l_.mnt = l_.base + "/mnt";
    for (const auto &d : {l_.root, l_.img, l_.dev, l_.upper, l_.work, l_.kernel, l_.mnt}) MkdirP(d);
    MakeImages();
    MakeRootTree();
    MountAll();

    if (sethostname(c_.desc->hostname.data(), c_.desc->hostname.size()) != 0) Fail("sethostname");
    BringUpLoopback();
    // Enter the root: pivot_root with the old root stacked on the new one, then detach it.
    if (chdir(l_.root.c_str()) != 0) Fail("chdir " + l_.root);
    if (syscall(SYS_pivot_root, ".", ".") != 0) Fail("pivot_root " + l_.root);
    if (umount2(".", MNT_DETACH) != 0) Fail("detach the old root");
    if (chdir("/") != 0) Fail("chdir /");
    entered_ = true;
    MountVolumes();
    DropCapability(CAP_SYS_TIME);
}

int Holder::MakePartition(const std::string &name, const std::string &fs_type, const PristineImage &image,
                          const PartitionDesc &part) {
    // An image left in the disk folder is the disk as it is: attached untouched.
    const std::string &dir = c_.desc->disk_dir;
    std::string path = (dir.empty() ? l_.img : dir) + "/" + name + ".img";
    vlibc::UniqueFd file;
    bool fresh = true;
    if (!dir.empty()) {
        file.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!file && errno != ENOENT) Fail("open " + path);
        fresh = !file;
    }
    std::string error;
    if (fresh) {
        file.reset(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!file) Fail("create " + path);
        if (!WriteImage(file.get(), image, &error)) throw SetupError{error};
    }
    int number = -1;
    vlibc::UniqueFd loop = AttachLoop(file.get(), l_.dev, c_.id + "/" + name, &number, &error);
    if (!loop) throw SetupError{error};
    loops_.push_back(std::move(loop));
    if (fresh && !part.files.empty()) {
        std::string mp = l_.mnt + "/" + name;
        MkdirP(mp);
        std::string node = l_.dev + "/loop" + std::to_string(number);
        Mount(node, mp, fs_type.c_str(), MS_SILENT);
        for (const auto &f : part.files) PlaceFile(mp, f);
        if (umount(mp.c_str()) != 0) Fail("umount " + mp);
    }
    return number;
}

void Holder::MakeImages() {
    const Description &s = *c_.desc;
    boot_ = MakePartition("vexaboot2", "ext2", *c_.boot_image, s.boot);
    factory_ = MakePartition("vexaboot1", "ext2", *c_.factory_image, s.factory);
    system_ = MakePartition("system", "ext4", *c_.system_image, s.system);
    // On-disk volumes: their files are placed at mount time (MountVolumes), so none here.
    for (size_t i = 0; i < s.volumes.size(); ++i) {
        if (!s.volumes[i].on_disk) continue;
        const std::string name = VolumeImageName(s.volumes[i].path);
        const std::string path = (s.disk_dir.empty() ? l_.img : s.disk_dir) + "/" + name + ".img";
        volume_fresh_.push_back(s.disk_dir.empty() || access(path.c_str(), F_OK) != 0);
        volume_loops_.push_back(MakePartition(name, "ext4", *c_.volume_images[i], PartitionDesc{}));
    }

    // /dev/hda: a sparse disk that holds only its partition table.
    std::string path = l_.img + "/hda.img";
    vlibc::UniqueFd file(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) Fail("create " + path);
    uint64_t end = 1 * kMiB;
    for (const auto &p : s.hda) end = std::max<uint64_t>(end, (uint64_t{p.start_sector} + p.sectors) * 512);
    std::string mbr = MakeMbr(s.hda);
    if (ftruncate(file.get(), static_cast<off_t>(end)) != 0 ||
        pwrite(file.get(), mbr.data(), mbr.size(), 0) != static_cast<ssize_t>(mbr.size()))
        Fail("write " + path);
    std::string error;
    vlibc::UniqueFd loop = AttachLoop(file.get(), l_.dev, c_.id + "/hda", &hda_, &error);
    if (!loop) throw SetupError{error};
    loops_.push_back(std::move(loop));
}

void Holder::MakeRootTree() {
    const Description &s = *c_.desc;
    const std::string &r = l_.root;
    for (const char *d : {"/dev", "/dev/pts", "/etc", "/etc.defaults", "/proc", "/sys", "/usr", "/var",
                          "/var/log", "/var/lib", "/run", "/root", "/mnt"})
        MkdirP(r + d);
    MkdirP(r + "/tmp", 01777);
    MkdirP(r + "/dev/shm", 01777);
    if (s.initrd) MkdirP(r + "/initrd");
    for (const char *d : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        struct stat st {};
        if (lstat((std::string("/usr/") + d).c_str(), &st) == 0)
            Symlink(std::string("usr/") + d, r + "/" + d);
    }
    Symlink("../run", r + "/var/run");

    // Devices. Block devices are nodes of the loop devices, so the appliance sees the
    // names it expects and /proc/mounts shows them ("/dev/vexaboot2 /tmp/bootmnt ext2").
    const std::string dev = r + "/dev";
    Node(dev + "/null", S_IFCHR, 1, 3);
    Node(dev + "/zero", S_IFCHR, 1, 5);
    Node(dev + "/full", S_IFCHR, 1, 7);
    Node(dev + "/random", S_IFCHR, 1, 8);
    Node(dev + "/urandom", S_IFCHR, 1, 9);
    Node(dev + "/tty", S_IFCHR, 5, 0);
    Node(dev + "/vexaboot2", S_IFBLK, 7, static_cast<unsigned>(boot_), 0660);
    Node(dev + "/vexaboot1", S_IFBLK, 7, static_cast<unsigned>(factory_), 0660);
    Node(dev + (s.raid ? "/md0" : "/sda1"), S_IFBLK, 7, static_cast<unsigned>(system_), 0660);
    Node(dev + "/hda", S_IFBLK, 7, static_cast<unsigned>(hda_), 0660);
    Symlink("/proc/self/fd", dev + "/fd");
    Symlink("/proc/self/fd/0", dev + "/stdin");
    Symlink("/proc/self/fd/1", dev + "/stdout");
    Symlink("/proc/self/fd/2", dev + "/stderr");
    // The board-control device: a plain file, so a program without the board shim gets
    // ENOTTY from its ioctls, as on a machine without the driver.
    WriteAt(dev + "/vexabios", "", 0666);
    WriteAt(dev + "/ttyS1", "", 0660);  // mount point for the serial port's pty

    WriteAt(r + "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
    WriteAt(r + "/etc/group", "root:x:0:\n", 0644);
    WriteAt(r + "/etc/hostname", s.hostname + "\n", 0644);
    Symlink("../proc/self/mounts", r + "/etc/mtab");
    // Debian's alternatives (awk, which, ...), copied as the symlinks they are.
    MkdirP(r + "/etc/alternatives");
    if (DIR *d = opendir("/etc/alternatives")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string from = std::string("/etc/alternatives/") + e->d_name;
            char target[4096];
            ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            (void)symlink(target,
                          (r + "/etc/alternatives/" + e->d_name).c_str());  // a clash only loses a link
        }
        closedir(d);
    }

    // The appliance's kernel files, bound over /proc/sys/kernel later.
    const KernelFiles &k = s.kernel;
    auto put_kernel = [&](const char *name, const std::optional<std::string> &value) {
        if (value) WriteAt(l_.kernel + "/" + name, *value, 0644);
    };
    put_kernel("vexa_install_flag", k.install_flag);
    put_kernel("vexa_hw_revision", k.hw_revision);
    put_kernel("vexa_hw_version", k.hw_version);
    put_kernel("vexa_internal_netif_num", k.internal_netif_num);
    for (const char *name : {"osrelease", "ostype", "version", "pid_max", "ngroups_max", "cap_last_cap",
                             "overflowuid", "overflowgid"}) {
        std::string host = std::string("/proc/sys/kernel/") + name;
        std::ifstream in(host);
        if (!in) continue;
        std::ostringstream v;
        v << in.rdbuf();
        WriteAt(l_.kernel + "/" + name, v.str(), 0644);
    }
    WriteAt(l_.kernel + "/hostname", s.hostname + "\n", 0644);

    // Board emulation state, read and written by the shim inside.
    const std::string state = r + kShimStateDir;
    MkdirP(state, 0777);
    WriteAt(state + "/answers", BoardAnswersText(s.board), 0666);
    WriteAt(state + "/superio", SuperioText(s.board), 0666);
    WriteAt(state + "/requests", "", 0666);
}

void Holder::MountAll() {
    const Description &s = *c_.desc;
    const std::string &r = l_.root;
    Mount(r, r, nullptr, MS_BIND);  // a mount point of its own, for pivot_root and a clean "/"
    Mount("overlay", r + "/usr", "overlay", 0, "lowerdir=/usr,upperdir=" + l_.upper + ",workdir=" + l_.work);
    // Appliance-only programs go into the upper layer, shadowing the host's.
    if (!c_.shim.empty()) PlaceFile(r, FileEntry{kShimInside, {}, c_.shim, 0755});
    if (s.install_default_tools)
        for (const auto &[host, inside] : c_.tools) PlaceFile(r, FileEntry{inside, {}, host, 0755});

    Mount("proc", r + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC);
    // /proc/sys read-only (a program inside must not reach the host's live sysctls), then
    // the appliance's own kernel files over /proc/sys/kernel.
    Mount(r + "/proc/sys", r + "/proc/sys", nullptr, MS_BIND);
    Mount("none", r + "/proc/sys", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
    Mount(l_.kernel, r + "/proc/sys/kernel", nullptr, MS_BIND);
    Mount("sysfs", r + "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC);
    Mount(c_.pty_slave, r + "/dev/ttyS1", nullptr, MS_BIND);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string log_path = r + "/dev/log";
    if (log_path.size() >= sizeof addr.sun_path) throw SetupError{"socket path too long: " + log_path};
    std::memcpy(addr.sun_path, log_path.c_str(), log_path.size() + 1);
    if (bind(c_.syslog_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        Fail("bind " + log_path);
    (void)chmod(log_path.c_str(), 0666);  // root inside anyway; keeps non-root tools working

    for (const auto &v : s.volumes) {
        MkdirP(r + v.path);
        if (v.on_disk) continue;  // mounted from inside (MountVolumes)
        Mount(v.source, r + v.path, "tmpfs", MS_NOSUID | MS_NODEV,
              "size=" + std::to_string(v.size_bytes) + ",mode=0755");
        for (const auto &f : v.files) PlaceFile(r + v.path, f);
    }
    for (const auto &f : s.files) PlaceFile(r, f);
    for (const auto &v : s.volumes)
        if (v.read_only && !v.on_disk)
            Mount("none", r + v.path, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV);
}

// On-disk volumes are mounted once the root is entered, from their block node at the
// volume's source, so that /proc/mounts names them as the appliance would
// ("/dev/vg1000/lv /volume1 ext4"). Mounting replays the journal of an ext4 image that an
// earlier appliance left unclean.
void Holder::MountVolumes() {
    const Description &s = *c_.desc;
    size_t n = 0;
    for (const auto &v : s.volumes) {
        if (!v.on_disk) continue;
        const int loop = volume_loops_[n];
        const bool fresh = volume_fresh_[n];
        ++n;
        size_t slash = v.source.rfind('/');
        if (slash != std::string::npos && slash > 0) MkdirP(v.source.substr(0, slash));
        (void)unlink(v.source.c_str());
        Node(v.source, S_IFBLK, 7, static_cast<unsigned>(loop), 0660);
        Mount(v.source, v.path, "ext4", MS_NOSUID | MS_NODEV | MS_SILENT);
        if (fresh)
            for (const auto &f : v.files) PlaceFile(v.path, f);
        if (v.read_only) Mount("none", v.path, nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV);
    }
}

// Waits for the lifeline to close while reaping every orphan that lands on pid 1.
void Holder::Serve() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    vlibc::UniqueFd sfd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    using Clock = std::chrono::steady_clock;
    for (;;) {
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            if (pid == program_) ProgramEnded(status);
        int timeout = sfd ? -1 : 100;
        if (program_ > 0) {
            auto now = Clock::now();
            if (!timed_out_ && now >= deadline_) {
                timed_out_ = true;
                (void)kill(program_, SIGTERM);
                kill_at_ = now + std::chrono::seconds(2);
            } else if (timed_out_ && now >= kill_at_) {
                (void)kill(program_, SIGKILL);
                kill_at_ = now + std::chrono::hours(1);
            }
            timeout = 50;
        }
        pollfd fds[3] = {{c_.lifeline_fd, POLLIN, 0}, {c_.control_fd, POLLIN, 0}, {sfd.get(), POLLIN, 0}};
        int n = poll(fds, sfd ? 3 : 2, timeout);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[2].revents) {
            signalfd_siginfo info;
            while (read(sfd.get(), &info, sizeof info) > 0) {
            }
        }
        if (fds[0].revents) {
            // A byte is the owner's "tear down"; EOF means the owner is gone.
            char b;
            ssize_t r = read(c_.lifeline_fd, &b, 1);
            if (r >= 0 || (errno != EINTR && errno != EAGAIN)) break;
        }
        if (fds[1].revents & POLLIN) StartProgram();
    }
    Teardown("done\n");
}

// Receives one run request and starts the program as a child of pid 1.
void Holder::StartProgram() {
    std::string bytes(1 << 17, '\0');
    char control[CMSG_SPACE(3 * sizeof(int))] = {};
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(c_.control_fd, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return;
    bytes.resize(static_cast<size_t>(n));
    std::vector<vlibc::UniqueFd> stdio;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            stdio.emplace_back(fd);
        }
    }
    RunRequest request;
    auto refuse = [this](const char *why) {
        std::string reply = std::string("error ") + why;
        (void)send(c_.control_fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    };
    if (program_ > 0) return refuse("a program is already running");
    if (stdio.size() != 3 || !DecodeRunRequest(bytes, &request) || request.argv.empty())
        return refuse("malformed run request");
    pid_t pid = fork();
    if (pid < 0) return refuse(std::strerror(errno));
    if (pid == 0) {
        for (int i = 0; i < 3; ++i) dup2(stdio[static_cast<size_t>(i)].get(), i);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(request.cwd.c_str()) != 0) {
            dprintf(2, "appliance: chdir %s: %s\n", request.cwd.c_str(), std::strerror(errno));
            _exit(127);
        }
        clearenv();
        for (auto &e : request.env) putenv(e.data());
        std::vector<char *> args;
        for (auto &a : request.argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        dprintf(2, "appliance: exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    program_ = pid;
    timed_out_ = false;
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::seconds(request.timeout_sec ? request.timeout_sec : 600);
}

void Holder::ProgramEnded(int status) {
    program_ = -1;
    std::string reply = "status " + std::to_string(status) + " " + (timed_out_ ? "1" : "0");
    (void)send(c_.control_fd, reply.data(), reply.size(),
               MSG_NOSIGNAL);  // owner gone: nobody to tell
}

// Processes of this pid namespace other than pid 1 that have not exited yet.
bool OthersAlive() {
    DIR *d = opendir("/proc");
    if (!d) return false;
    bool alive = false;
    while (dirent *e = readdir(d)) {
        char *end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end || pid <= 1) continue;
        if (ProcessLive(static_cast<pid_t>(pid))) alive = true;
    }
    closedir(d);
    return alive;
}

void Holder::Teardown(const char *final_word) {
    // 1. Every process of the appliance: kill(-1) from pid 1 reaches the whole namespace.
    //    Outside a new pid namespace it would reach the whole machine: never do that.
    if (getpid() != 1) _exit(1);
    (void)kill(-1, SIGKILL);
    for (int i = 0; i < 500; ++i) {  // at most ~5 s
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (!entered_ || !OthersAlive()) break;
        (void)kill(-1, SIGKILL);
        usleep(10000);
    }
    // 2. Every mount, deepest first, so that the loop devices lose their last users now
    //    rather than when the namespace is released.
    std::vector<std::string> points;
    {
        std::ifstream mi("/proc/self/mountinfo");
        std::string line;
        while (std::getline(mi, line)) {
            std::istringstream f(line);
            std::string id, parent, devno, root, point;
            f >> id >> parent >> devno >> root >> point;
            if (!point.empty() && point != "/") points.push_back(point);
        }
    }
    if (!private_) points.clear();  // unmounting would propagate to the host
    for (auto it = points.rbegin(); it != points.rend(); ++it) (void)umount2(it->c_str(), MNT_DETACH);
    // 3. The loop devices: detach now; autoclear covers a device still in use somewhere.
    for (auto &fd : loops_) {
        (void)ioctl(fd.get(), LOOP_CLR_FD, 0);  // EBUSY only if still mounted: autoclear then
        fd.reset();
    }
    if (c_.status_fd >= 0) (void)vlibc::WriteAll(c_.status_fd, final_word, std::strlen(final_word));
    _exit(0);
}

// Shows `title` as this process's command line in ps and /proc/PID/cmdline, so that a
// program inside that lists processes sees "appliance-init" as pid 1 and not the command
// line of the test that created the appliance. Overwrites the argument area in place
// (the holder never reads its arguments); a non-NUL last byte makes the kernel stop at
// the first NUL, as for setproctitle(3).
void SetProcessTitle(const char *title) {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) return;
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    unsigned long long arg_start = 0, arg_end = 0;
    for (int n = 3; fields >> field && n <= 49; ++n) {  // field 3 is the state
        if (n == 48) arg_start = std::stoull(field);
        if (n == 49) arg_end = std::stoull(field);
    }
    size_t len = std::strlen(title);
    if (arg_start == 0 || arg_end <= arg_start + len + 1) return;
    char *area = reinterpret_cast<char *>(arg_start);
    std::memset(area, ' ', arg_end - arg_start);
    std::memcpy(area, title, len + 1);
}

}  // namespace

bool ProcessLive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');  // the state follows the command name's closing ')'
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

void DropCapability(int cap) {
    (void)prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);  // EINVAL on kernels without it: nothing to drop
    struct __user_cap_header_struct header {
        _LINUX_CAPABILITY_VERSION_3, 0
    };
    struct __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    int word = cap / 32;
    unsigned bit = 1u << (cap % 32);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    (void)syscall(SYS_capset, &header, data);  // best effort: the bounding set already holds
}

std::string EncodeRunRequest(const RunRequest &r) {
    std::string out;
    auto put = [&out](const std::string &field) {
        out += field;
        out += '\0';
    };
    put(r.cwd);
    put(std::to_string(r.timeout_sec));
    put(std::to_string(r.argv.size()));
    for (const auto &a : r.argv) put(a);
    put(std::to_string(r.env.size()));
    for (const auto &e : r.env) put(e);
    return out;
}

bool DecodeRunRequest(const std::string &bytes, RunRequest *r) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\0', pos);
        if (end == std::string::npos) return false;  // every field ends with NUL
        fields.push_back(bytes.substr(pos, end - pos));
        pos = end + 1;
    }
    size_t i = 0;
    auto number = [&](unsigned long *v) {
        if (i >= fields.size() || fields[i].empty() ||
            fields[i].find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = std::stoul(fields[i++]);
        return true;
    };
    if (fields.empty()) return false;
    r->cwd = fields[i++];
    unsigned long timeout = 0, argc = 0, envc = 0;
    if (!number(&timeout) || !number(&argc) || argc > fields.size() - i) return false;
    r->timeout_sec = static_cast<unsigned>(timeout);
    r->argv.assign(fields.begin() + static_cast<long>(i), fields.begin() + static_cast<long>(i + argc));
    i += argc;
    if (!number(&envc) || envc != fields.size() - i) return false;
    r->env.assign(fields.begin() + static_cast<long>(i), fields.end());
    return true;
}

void CloseAllExcept(std::vector<int> keep) {
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (int fd : keep) {
        if (fd < 3) continue;
        if (static_cast<unsigned>(fd) > from)
            (void)syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    (void)syscall(SYS_close_range, from, ~0U, 0);
}

void HolderMain(const HolderConfig &c) {
    (void)prctl(PR_SET_NAME, "appliance-init", 0, 0, 0);
    SetProcessTitle("appliance-init");
    Holder holder(c);
    try {
        holder.Setup();
    } catch (const std::exception &e) {  // a SetupError, or a failed allocation
        std::string msg = std::string("error ") + e.what() + "\n";
        (void)vlibc::WriteAll(c.status_fd, msg.data(), msg.size());
        holder.Teardown("");
    }
    std::string ok = "ok " + holder.Numbers() + "\n";
    (void)vlibc::WriteAll(c.status_fd, ok.data(), ok.size());
    holder.Serve();
}

}  // namespace appliance
