// Pid files and liveness checks.
#include "corelib/proc_pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"

namespace {
static constexpr const char *kModule = "proc_signal_by_pid_file";
}

int VLIBCProcPidAlive(pid_t pid) {
    // 0 and negative numbers name process groups, not a process.
    if (pid <= 0) return 0;
    // Signal 0 delivers nothing and only checks the target. EPERM means it exists but may not be
    // signalled; a zombie counts as alive too.
    return (::kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
}

int VLIBCProcPidFileWrite(const char *path) {
    if (path == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // O_TRUNC empties an old file before the new pid is written, so a reader in between finds no
    // number and gets -1.
    vlibc::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd) {
        VLOG_ERR("open %s failed, errno=%m", path);
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(::getpid()));
    // Closed explicitly, so that an error reported only at close still fails the call.
    if (vlibc::WriteAll(fd.get(), text, static_cast<size_t>(n)) != 0 || fd.reset() != 0) {
        VLOG_ERR("write %s failed, errno=%m", path);
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    return 0;
}

int VLIBCProcPidFileRead(const char *path) {
    if (path == nullptr) return -1;
    vlibc::UniqueFile f{std::fopen(path, "re")};
    if (!f) return -1;
    unsigned pid = 0;
    if (std::fscanf(f.get(), "%u\n", &pid) != 1) return -1;
    // A number above INT_MAX turns negative, 4294967295 into -1, so callers must reject anything
    // below 1.
    return static_cast<int>(pid);
}

int VLIBCProcSignalByPidFile(const char *path, int sig) {
    if (path == nullptr || sig < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const int pid = VLIBCProcPidFileRead(path);
    // kill with 0 would signal our own process group, and with -1 every process we may signal.
    if (pid <= 0) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    if (::kill(pid, sig) != 0) {
        VLIBC_SET_ERR(vlibc::kErrSignal);
        return -1;
    }
    return 0;
}

// Signal 0 makes this a probe; unlike in VLIBCProcPidAlive, a refusal with EPERM gives 0.
int VLIBCProcPidFileAlive(const char *path) { return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0; }
