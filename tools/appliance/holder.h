// The appliance's pid 1: builds the appliance inside fresh namespaces, then holds them
// until its lifeline closes, and tears everything down before it exits.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/appliance/appliance.h"
#include "tools/appliance/disk_image.h"

namespace appliance {

struct HolderConfig {
    const Description *desc = nullptr;
    std::string id;         // unique name of this appliance
    std::string temp_root;  // host directory the private tmpfs is mounted over
    std::shared_ptr<const PristineImage> boot_image, factory_image, system_image;
    // One per entry of desc->volumes: the ext4 image of an on_disk volume, else null.
    std::vector<std::shared_ptr<const PristineImage>> volume_images;
    std::vector<std::pair<std::string, std::string>> tools;  // host file -> appliance path
    std::string shim;        // host path of the board shim ("" when not built)
    std::string pty_slave;   // "/dev/pts/N": bound onto /dev/ttyS1
    int syslog_socket = -1;  // unbound datagram socket, bound here at /dev/log
    int status_fd = -1;      // "ok <boot> <factory> <system> <hda>\n" or "error <text>\n"
    int lifeline_fd = -1;    // read end; a byte or EOF means tear down
    int control_fd = -1;     // run requests (see RunRequest), one at a time
};

// A program for pid 1 to start as its child. Sent as one datagram of NUL-terminated
// fields with the program's stdin, stdout and stderr attached; pid 1 answers
// "status <wait status> <timed out 0|1>" when the program has ended.
struct RunRequest {
    std::string cwd = "/";
    unsigned timeout_sec = 600;  // then SIGTERM, 2 s grace, SIGKILL
    std::vector<std::string> argv, env;
};
std::string EncodeRunRequest(const RunRequest &request);
bool DecodeRunRequest(const std::string &bytes, RunRequest *request);

// Where the board shim and its state live inside the appliance.
inline constexpr const char *kShimInside = "/usr/lib/vexabios-emu/libvexabios_shim.so";
inline constexpr const char *kShimStateDir = "/run/vexabios-shim";

// The texts of the shim's "answers" and "superio" files for `answers`.
inline std::string BoardAnswersText(const BoardAnswers &answers) {
    return "power_control=" + std::to_string(answers.power_control) +
           "\ncommand=" + std::to_string(answers.command) + "\n";
}
inline std::string SuperioText(const BoardAnswers &answers) { return std::to_string(answers.superio) + "\n"; }

// Runs in the child that is pid 1 of the new pid namespace (already in the new mount,
// IPC, UTS and network namespaces). Never returns.
[[noreturn]] void HolderMain(const HolderConfig &config);

// Drops a capability from the bounding set and from this process's own sets, so that
// neither this process nor anything it executes can use it.
void DropCapability(int cap);

// Whether /proc/<pid>/stat shows a process that has not ended: false when there is no such
// process or it is a zombie waiting for its reaper.
bool ProcessLive(pid_t pid);

// Closes every descriptor from 3 up except those listed.
void CloseAllExcept(std::vector<int> keep);

}  // namespace appliance
