#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/proc.h"

namespace {
static constexpr const char *kModule = "proc_kill";
constexpr int kMaxPids = 256;

void SignalListed(const pid_t *pids, int count, int sig) {
    const pid_t self = ::getpid();
    for (int i = 0; i < count; ++i) {
        // A pid of 0 or below would signal a whole process group; our own command line
        // may contain the name, but killing ourselves is never what the caller meant.
        if (pids[i] > 0 && pids[i] != self) (void)::kill(pids[i], sig);  // it may have exited
    }
}
}  // namespace

int VLIBCProcKill(const char *name, int force) {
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
