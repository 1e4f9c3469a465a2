// Finding processes by name through the ps program, and ending them: VLIBCPs,
// VLIBCProcIsProcAlive, VLIBCProcIsRunning and VLIBCProcKill. Each function logs and
// records failures under its own module name.
#include "corelib/proc_ps.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_temp.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"

namespace {

constexpr size_t kCommandSize = 1024;
constexpr int kMaxPids = 256;
constexpr const char *kDefaultPs = "/bin/ps";

// The ps program run by VLIBCPs and VLIBCProcIsRunning.
std::string g_ps_path = kDefaultPs;

void SignalListed(const pid_t *pids, int count, int sig) {
    const pid_t self = ::getpid();
    for (int i = 0; i < count; ++i) {
        // A pid of 0 or below would signal a whole process group; our own command line
        // may contain the name, but killing ourselves is never what the caller meant.
        if (pids[i] > 0 && pids[i] != self) (void)::kill(pids[i], sig);  // it may have exited
    }
}
}  // namespace

int VLIBCPs(const char *name, pid_t *pids, int limit) {
    static constexpr const char *kModule = "proc_ps";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char scratch[64];
    std::snprintf(scratch, sizeof scratch, "/tmp/tempVLIBCPs%u", static_cast<unsigned>(::getpid()));
    // The name is quoted for the shell: a name such as "x'; reboot; '" is searched for,
    // never run. For a plain name the line is "/bin/ps -Iwww | /bin/grep 'name' > ...".
    const std::string quoted = ShellQuote(name);
    const std::string cmd = g_ps_path + " -Iwww | /bin/grep " + quoted + " > " + scratch + " 2>&1";
    if (cmd.size() >= kCommandSize) {
        // A cut command line could end inside the quotes; refuse rather than run it.
        VLOG_ERR("process name too long (%zu bytes)", std::strlen(name));
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The scratch file has a predictable name in a world-writable directory and a shell
    // redirection writes to it as root: it is made ours first, never through a planted link.
    if (VLIBCFileScratchCreate(scratch) != 0) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    (void)std::system(cmd.c_str());  // judged by what it leaves in the scratch file

    int count = -1;
    if (vlibc::UniqueFile f{std::fopen(scratch, "re")}) {
        // Lines of the search itself: the grep ("/bin/grep name") and the shell running
        // the pipeline ("... /bin/grep 'name' > ...").
        const std::string self_plain = std::string("grep ") + name;
        const std::string self_quoted = "grep " + quoted;
        count = 0;
        // Whole lines, however long: a full command line can exceed any fixed buffer,
        // and its tail must not be read as another process.
        vlibc::LineReader lines(f.get());
        while (lines.Next()) {
            const char *raw = lines.data();
            if (std::strstr(raw, self_plain.c_str()) || std::strstr(raw, self_quoted.c_str())) continue;
            if (pids != nullptr && count < limit) {
                int pid = 0;
                if (std::sscanf(raw, "%d", &pid) != 1) pid = 0;  // no pid: never signal garbage
                pids[count] = pid;
            }
            ++count;
        }
    } else {
        VLOG_ERR("cannot read %s, errno=%m", scratch);
        VLIBC_SET_ERR(vlibc::kErrRead);
    }
    (void)::unlink(scratch);  // nothing more to do when it is already gone
    return count;
}

int VLIBCProcIsProcAlive(const char *name) {
    static constexpr const char *kModule = "proc_is_proc_alive";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    pid_t pid = 0;
    return VLIBCPs(name, &pid, 1) > 0 ? 1 : 0;
}

int VLIBCProcIsRunning(const char *name) {
    static constexpr const char *kModule = "proc_is_proc_alive";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    // "/bin/ps -I | /bin/grep 'name' | /bin/grep -v grep", the name quoted for the shell.
    const std::string cmd = g_ps_path + " -I | /bin/grep " + ShellQuote(name) + " | /bin/grep -v grep";
    if (cmd.size() >= kCommandSize) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    vlibc::UniquePipe out(::popen(cmd.c_str(), "re"));
    if (!out) {
        VLOG_ERR("popen failed, errno=%m");
        return 0;
    }
    vlibc::LineReader lines(out.get());
    return lines.Next() && std::strstr(lines.data(), name) != nullptr ? 1 : 0;
}

int VLIBCProcKill(const char *name, int force) {
    static constexpr const char *kModule = "proc_kill";
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    pid_t pids[kMaxPids];
    int found = VLIBCPs(name, pids, kMaxPids);
    if (found < 0) return -1;
    const int listed = std::min(found, kMaxPids);
    SignalListed(pids, listed, force ? SIGKILL : SIGTERM);
    if (!force) vlibc::SleepNsRetry(100L * 1000 * 1000);
    found = VLIBCPs(name, pids, kMaxPids);
    if (found < 0) return -1;
    SignalListed(pids, std::min(found, kMaxPids), SIGKILL);
    return listed;
}

void VLIBCProcSetPsPathForTest(const char *path) {
    g_ps_path = (path == nullptr || *path == '\0') ? kDefaultPs : path;
}
