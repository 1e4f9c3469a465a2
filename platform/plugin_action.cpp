/*
 * Runs the accepted plugins of a context for one phase, in a single forked child that the caller
 * waits for. The child swaps its environment for PATH plus the context's arguments, starts the
 * plugins one by one and leaves through _exit, so control never returns from it into the caller's
 * code. The parent turns the child's exit status into 0 or -1.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/proc_fork.h"
#include "corelib/proc_timed_exec.h"
#include "corelib/sz_list.h"
#include "platform/plugin.h"
#include "platform/plugin_error_keeper.h"

namespace {

static constexpr const char *kModule = "plugin_action";
// Codes of this operation: the plugins' child could not be forked / did not end well.
constexpr int kErrPluginFork = 0x9700;
constexpr int kErrPluginChild = 0x8000;

// The child: a fresh environment, then every plugin in turn. Never returns.
[[noreturn]] void RunPlugins(int phase, const VEXA_PLUGIN &plugin) {
    if (::clearenv() != 0 || ::setenv("PATH", kVexaPluginPath, 1) != 0) ::_exit(1);
    const VLIBSzHash *args = plugin.args;
    for (int i = 0; args != nullptr && i < args->slot_count; ++i) {
        const VLIBSzHashSlot &s = args->slots[i];
        if (s.key == nullptr) continue;
        // A variable that cannot be set ends the child with 1 before any plugin starts, so plugins
        // never run with part of their arguments.
        if (::setenv(s.key, s.value, 1) != 0) ::_exit(1);
    }
    const char *flag = phase == VEXA_PLUGIN_PRE ? "--pre" : "--post";
    for (int i = 0; plugin.paths != nullptr && i < plugin.paths->count; ++i) {
        const char *path = VLIBCSzListGet(plugin.paths, i);
        // A plugin that has vanished or cannot be run is only logged; the child still goes on to
        // the next and ends with 0.
        if (path == nullptr || !VLIBCFileIsRegular(path) ||
            VLIBCProcTimedExecWithEnv(kVexaPluginTimeLimitSec, path, flag, nullptr) < 0) {
            VLOG_ERR("Fail to execute service plugin script (%s %d) %s", path ? path : "(null)", phase,
                     VLIBCErrFormat().c_str());
        }
        // A plugin's own exit status is its business.
    }
    ::_exit(0);
}

}  // namespace

int VEXAPluginAction(int phase, VEXA_PLUGIN *plugin) {
    vexa::PluginErrorKeeper keep;
    if (plugin == nullptr || (phase != VEXA_PLUGIN_PRE && phase != VEXA_PLUGIN_POST)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    // An uninitialized context succeeds without a fork, but a bad phase is refused even then, as
    // it is tested first.
    if (!plugin->initialized) return 0;
    const pid_t pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_SET_ERR(kErrPluginFork);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (pid == 0) {
        VLIBCFileLockResetInChild();
        RunPlugins(phase, *plugin);
    }
    int status = 0;
    // A status of 1 comes from the environment setup in RunPlugins, not from a plugin.
    if (vlibc::WaitPidRetry(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VLIBC_SET_ERR(kErrPluginChild);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}
