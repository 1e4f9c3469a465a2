// The virtual appliance: a throwaway VOS appliance on a development machine.
//
// Appliance::Create builds, from a Description, a private root with the appliance's files, its
// boot, factory and system partitions as loop-backed block devices, size-exact data
// volumes, the appliance's kernel files and its devices, and enters it with new mount,
// IPC, pid, UTS and network namespaces. Programs run inside see the fixed appliance paths
// (/etc, /dev/vexaboot2, /volume1, /proc/sys/kernel/vexa_* ...) and nothing of the host
// but the read-only-in-effect /usr (an overlay with a private upper layer).
//
// Guarantees:
// - Nothing is mounted in the host's mount namespace and no per-appliance directory is
//   made on the host: every mount, image and upper layer lives in a tmpfs that only the
//   appliance's mount namespace sees (mounted over /tmp/vos-appliance, which stays empty
//   on the host).
// - Destroy (and the destructor) kills every process of the appliance, unmounts
//   everything and detaches the loop devices before it returns.
// - If the owning process dies (even by SIGKILL), the appliance's pid 1 sees its
//   lifeline close, tears the appliance down the same way and exits; loop devices are
//   also set to clear themselves on last close.
// - Programs inside run without CAP_SYS_TIME (the kernel's time zone is not namespaced).
// - Programs inside have no network but their own: the network namespace holds only the
//   loopback device, which is up. The system log and the serial port reach the harness
//   through files (a Unix socket at /dev/log, a pty), not through the network.
//
// Needs real root (see privilege.h). Not thread-safe: one Appliance is used by one thread.
//
// A test, typically:
//   APPLIANCE_REQUIRE_ROOT();                       // gtest_support.h
//   appliance::Description desc;
//   desc.files.push_back(appliance::File("/etc.defaults/VERSION", "buildnumber=\"3211\"\n"));
//   desc.volumes[0].size_bytes = 64 * appliance::kMiB;
//   std::string error;
//   auto a = appliance::Appliance::Create(desc, &error);
//   ASSERT_NE(a, nullptr) << error;
//   appliance::RunResult r = a->Run({"/volume1/upd@te/updater", "-v", "/volume1"});
//   EXPECT_EQ(r.exit_code, 0) << r.Describe();
//   a->syslog(); a->serial(); a->board_requests();  // what the program logged and sent
//   a->ReadFile("/tmp/update.progress", &text);    // any file, through HostPath()
//   a->ReadPartitionFile(appliance::Partition::kBoot, "/bios.ROM");
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/appliance/board_capture.h"
#include "tools/appliance/syslog_capture.h"

namespace appliance {

inline constexpr uint64_t kMiB = 1024 * 1024;

// One file placed into the appliance (or into a partition or volume). Exactly one of
// `contents` and `host_source` is used: a non-empty host_source is copied, otherwise the
// contents are written. Missing parent directories are created with mode 0755.
struct FileEntry {
    std::string path;  // "/etc/vexainfo.conf"; in a partition "/zImage"
    std::string contents;
    std::string host_source;  // a file on the host, read when the appliance is created
    mode_t mode = 0644;
};
FileEntry File(std::string path, std::string contents, mode_t mode = 0644);
FileEntry HostFile(std::string host_source, std::string path, mode_t mode = 0755);

// An ext2 or ext4 partition made from a pristine image and filled with files.
struct PartitionDesc {
    uint64_t size_bytes = 16 * kMiB;
    std::vector<FileEntry> files;
};

// A data volume: a tmpfs of exactly size_bytes at `path` ("/volume1", "/volumeUSB1"),
// listed in /proc/mounts with `source` as its device.
struct VolumeDesc {
    std::string path = "/volume1";
    uint64_t size_bytes = 64 * kMiB;
    bool read_only = false;
    std::string source = "/dev/vg1000/lv";
    std::vector<FileEntry> files;  // written before a read-only volume is made read-only
};

// One primary partition of /dev/hda's DOS partition table.
struct HdaPartition {
    uint32_t start_sector;
    uint32_t sectors;
    uint8_t type;  // 0x83 Linux, 0x82 swap, 0xfd RAID ...
};

// Contents of the appliance's kernel files. An absent value means the file is missing.
struct KernelFiles {
    std::optional<std::string> install_flag = "0";
    std::optional<std::string> hw_revision = "";
    std::optional<std::string> hw_version = "VX4200-j\n";  // a model without a BIOS rule of its own
    std::optional<std::string> internal_netif_num = "1";
};

// What the emulated board controller answers (see vexabios_shim.c).
struct BoardAnswers {
    int power_control = 0;  // return value of the power-control query
    int command = 0;        // return value of a board command
    int superio = 0;        // initial super-I/O register value
};

struct Description {
    // RAID models have their system partition at /dev/md0, others at /dev/sda1.
    bool raid = true;
    // Files anywhere in the root: /etc, /etc.defaults, /usr/vexa, /var ... (/usr paths go
    // into the private upper layer of the /usr overlay).
    std::vector<FileEntry> files;
    PartitionDesc boot;                                 // /dev/vexaboot2, ext2
    PartitionDesc factory;                              // /dev/vexaboot1, ext2
    PartitionDesc system{128 * kMiB, {}};               // /dev/md0 or /dev/sda1, ext4
    std::vector<HdaPartition> hda = DefaultHdaTable();  // /dev/hda
    std::vector<VolumeDesc> volumes{VolumeDesc{}};
    KernelFiles kernel;
    bool initrd = true;  // whether /initrd exists (its absence means a network install)
    std::string hostname = "vos";
    BoardAnswers board;
    // Install the appliance's own tools (get_key_value, cksum, sfdisk, ps, vexa-sched, vexa-update) when they
    // are built; explicit `files` at the same paths win.
    bool install_default_tools = true;

    static std::vector<HdaPartition> DefaultHdaTable();
};

struct RunOptions {
    std::vector<std::string> env;  // extra "NAME=value" entries
    std::string cwd = "/";
    std::string stdin_data;
    bool board_shim = true;      // preload the board-controller emulation into the program
    unsigned timeout_sec = 600;  // then SIGTERM, 2 s grace, SIGKILL
};

struct RunResult {
    int exit_code = -1;  // -1 when the program was killed by a signal
    int signal = 0;      // the terminating signal, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
    bool ok() const { return exit_code == 0; }
    std::string Describe() const;  // "exit 3", "signal 9" with stderr, for failure messages
};

enum class Partition { kBoot, kFactory, kSystem };

// The host path that reaches `appliance_path` inside the appliance whose pid 1 is
// `holder` ("/etc/x" -> "/proc/4711/root/etc/x").
std::string HolderHostPath(pid_t holder, std::string_view appliance_path);

class Appliance {
public:
    // Builds and enters a new appliance. On failure returns null and sets *error to one
    // line naming the step that failed ("mount ext2 /dev/loop7: Operation not permitted").
    static std::unique_ptr<Appliance> Create(const Description &desc, std::string *error);
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // Runs argv inside as a child of the appliance's pid 1 (argv[0] is looked up in the
    // appliance's PATH when it has no "/"), with the board emulation preloaded unless
    // options.board_shim is false. stdout and stderr are captured.
    RunResult Run(const std::vector<std::string> &argv, const RunOptions &options = {});
    // Runs fn in a forked child of this process that joined the appliance's namespaces
    // (its parent is outside, so getppid() there is 0); its return value is the exit code. The
    // board emulation is linked into every program that uses this library, so fn's opens and ioctls
    // of /dev/vexabios are answered and recorded too.
    RunResult RunFunction(const std::function<int()> &fn, const RunOptions &options = {});

    // The host path that reaches an appliance path ("/etc/x" -> "/proc/4711/root/etc/x").
    std::string HostPath(std::string_view appliance_path) const;
    bool ReadFile(std::string_view appliance_path, std::string *contents) const;
    bool WriteFile(std::string_view appliance_path, std::string_view contents, mode_t mode = 0644) const;
    // Reads a file from a partition's image from outside the appliance (a read-only
    // mount in a short-lived private namespace); nullopt when it is missing.
    std::optional<std::string> ReadPartitionFile(Partition partition, std::string_view path) const;
    // The loop device number behind a partition ("/dev/loop<N>").
    int LoopNumber(Partition partition) const;

    // Captures. Each call first collects what has arrived since the last one.
    const std::vector<SyslogLine> &syslog();
    const std::string &serial();
    std::vector<BoardRequest> board_requests() const;
    void SetBoardAnswers(const BoardAnswers &answers) const;
    // Forgets the captured syslog lines, serial bytes and board requests.
    void ClearCaptures();
    // Reads whatever is waiting on the syslog socket and the serial port, waiting up to
    // timeout_ms for the first arrival; true when something new arrived.
    bool PumpCaptures(int timeout_ms);
    int syslog_fd() const;
    int serial_fd() const;

    pid_t holder_pid() const;
    // "pid:[4026532301]": identifies the appliance's processes on the host.
    std::string pid_namespace() const;
    const std::string &id() const;

    // Tears the appliance down (idempotent). Returns false and sets *error when the
    // holder did not confirm a clean teardown in time.
    bool Destroy(std::string *error = nullptr);

    struct State;

private:
    explicit Appliance(std::unique_ptr<State> state);
    RunResult RunInside(const std::vector<std::string> *argv, const std::function<int()> *fn,
                        const RunOptions &options);
    RunResult RunByHolder(const std::vector<std::string> &argv, const RunOptions &options);
    std::unique_ptr<State> s_;
};

// The appliance's own tools this build installs by default: host file -> appliance path
// ("/usr/bin/cksum", "/usr/bin/get_key_value", "/usr/sbin/sfdisk", "/usr/bin/ps",
// "/usr/bin/vexa-sched", "/usr/bin/vexa-update"); empty
// when they are not built.
std::vector<std::pair<std::string, std::string>> DefaultTools();

// Where the harness keeps pristine partition images between processes.
std::string CacheDir();
// The board probe test program, and the shim as built.
const char *BoardProbePath();
const char *ShimPath();

}  // namespace appliance
