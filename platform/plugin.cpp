/*
 * Finds the plugins installed for an event, collects environment variables for them and runs them
 * in a forked child. A context goes through init, any number of argument calls, one or more
 * actions, then exit; its two lists carry the state between these calls. Init asks each candidate
 * for its SDK version and keeps the paths that fit the module. An action forks once, and that
 * child replaces its own environment and runs the kept paths in order, so the caller's environment
 * stays as it was.
 */
#include "platform/plugin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_enum_dir.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/proc_fork.h"
#include "corelib/proc_timed_exec.h"
#include "corelib/shell_quote.h"
#include "corelib/string_util.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"

namespace {

// Restores the caller's last-error record when a plugin operation returns.
class ErrorKeeper {
public:
    ErrorKeeper() : code_(VLIBCErrGet()), file_(VLIBCErrGetFile()), line_(VLIBCErrGetLine()) {}
    ~ErrorKeeper() {
        // Writes back only when the code has changed. Callers therefore learn of a failure from
        // the return value, and the code recorded on the way serves only the log line written
        // before the return.
        if (VLIBCErrGet() != code_) VLIBCErrSet(code_, file_, line_);
    }
    // A copy would restore the record a second time, at the end of its own scope.
    ErrorKeeper(const ErrorKeeper &) = delete;
    ErrorKeeper &operator=(const ErrorKeeper &) = delete;

private:
    int code_;
    const char *file_;
    int line_;
};

}  // namespace

namespace {

struct ModuleVersion {
    const char *module;
    int major, minor;
};
// The major number must match exactly and the minor is an upper limit. For share at 2.0, a plugin
// answering 2.0 is kept, while 1.0 and 2.1 are skipped. Raising a minor here keeps the older
// plugins; raising a major drops them until they answer with the new one.
constexpr ModuleVersion kModules[] = {
    {"share", 2, 0}, {"user", 1, 0},           {"service", 1, 0}, {"net", 1, 0},
    {"group", 1, 0}, {"task_scheduler", 1, 0}, {"dirsvs", 1, 0},
};

// Asks the plugin for its SDK version: "1.0" -> true with 1 and 0. A plugin that cannot be
// started or prints nothing has no version.
bool PluginVersion(const std::string &path, int *major, int *minor) {
    // The path comes from a directory listing: it reaches the shell quoted, as one word.
    const std::string cmd = ShellQuote(path) + " --sdk-mod-ver";
    // The e flag marks the pipe close-on-exec, so programs started meanwhile by other threads do
    // not inherit it.
    vlibc::UniquePipe out{::popen(cmd.c_str(), "re")};
    if (!out) return false;
    char line[1024];
    if (std::fgets(line, sizeof line, out.get()) == nullptr) return false;
    (void)VLIBCStrTrimSpace(line, nullptr);  // in place; the length is not needed
    // Both numbers are required: "1.0" passes, a bare "1" converts one field and is refused. Text
    // after the second number is ignored.
    return std::sscanf(line, "%d.%d", major, minor) == 2;
}

// Appends the accepted plugins of one directory. A directory that is not there adds none.
bool ScanDirectory(VLIBSzList **paths, const std::string &dir, const ModuleVersion &module) {
    static constexpr const char *kModule = "plugin_init";
    if (!VLIBCFileCheckDir(dir.c_str())) return true;
    vlibc::SzListOwner names(1024);
    if (!names) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return false;
    }
    if (VLIBCFileEnumDir(dir.c_str(), nullptr, names.addr(), 0x80) < 0) {
        VLOG_ERR("Plugin file enum fail!:%s%s", dir.c_str(), VLIBCErrFormat().c_str());
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < names.get()->count; ++i) {
        const std::string path = dir + "/" + VLIBCSzListGet(names.get(), i);
        // A candidate that is not a regular file, gives no version or has an unsuitable one is
        // passed over without an error. Only a failed push ends the scan and makes init fail.
        if (!VLIBCFileIsRegular(path.c_str())) continue;
        int major = 0, minor = 0;
        if (!PluginVersion(path, &major, &minor)) continue;
        if (major != module.major || minor > module.minor) continue;
        if (VLIBCSzListPush(paths, path.c_str()) < 0) ok = false;
    }
    return ok;
}
}  // namespace

// The context is overwritten without looking at its old pointers, so one already in use must go
// through VEXAPluginExit first. `keep` is declared before the list owners and so is destroyed
// after them, which also covers codes recorded while they are freed.
int VEXAPluginInit(const char *module, const char *event, VEXA_PLUGIN *plugin) {
    static constexpr const char *kModule = "plugin_init";
    ErrorKeeper keep;
    const auto fail = [&] {
        VLOG_ERR("Plugin init Failed (module %s envent %s) %s", module ? module : "(null)",
                 event ? event : "(null)", VLIBCErrFormat().c_str());
        return -1;
    };
    if (plugin == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return fail();
    }
    *plugin = VEXA_PLUGIN{};
    if (module == nullptr || event == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return fail();
    }
    // Handed to the context only once every plugin is found; a failure frees them here.
    vlibc::SzListOwner paths(1024);
    vlibc::SzHashOwner args(1024);
    if (!paths || !args) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return fail();
    }
    const ModuleVersion *found = nullptr;
    for (const ModuleVersion &m : kModules)
        if (std::strcmp(m.module, module) == 0) found = &m;
    if (found == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return fail();
    }
    // The system directory is scanned before the local one, and plugins later run in this same
    // order.
    for (const char *base : {"/usr/libexec/", "/usr/local/libexec/"}) {
        if (!ScanDirectory(paths.addr(), std::string(base) + event, *found)) return fail();
    }
    // Nothing can fail from here on, so the context gets both lists or neither. Until the flag is
    // set it stays zeroed, and VEXAPluginAction treats it as having nothing to run.
    plugin->paths = paths.release();
    plugin->args = args.release();
    plugin->initialized = 1;
    return 0;
}

// Needs a context that init has filled, since the hash is created there. An empty value is
// accepted, an empty name is not. Set arguments before the action that should see them: the child
// works from the hash as it stood at the fork.
int VEXAPluginSetArg(VEXA_PLUGIN *plugin, const char *name, const char *value) {
    ErrorKeeper keep;
    if (plugin == nullptr || plugin->args == nullptr || name == nullptr || *name == '\0' || value == nullptr)
        return -1;
    return VLIBCSzHashSetValue(&plugin->args, name, value) < 0 ? -1 : 0;
}

int VEXAPluginSetArgInt(VEXA_PLUGIN *plugin, const char *name, int value) {
    char text[1024];
    std::snprintf(text, sizeof text, "%d", value);
    return VEXAPluginSetArg(plugin, name, text);
}

// Clearing the context drops the freed pointers, and a later action on it returns 0 without
// forking.
int VEXAPluginExit(VEXA_PLUGIN *plugin) {
    if (plugin == nullptr) return -1;
    VLIBCSzListFree(plugin->paths);
    VLIBCSzHashFree(plugin->args);
    *plugin = VEXA_PLUGIN{};
    return 0;
}

namespace {
// Codes of this operation: the plugins' child could not be forked / did not end well.
constexpr int kErrPluginFork = 0x9700;
constexpr int kErrPluginChild = 0x8000;

// The child: a fresh environment, then every plugin in turn. Never returns.
[[noreturn]] void RunPlugins(int phase, const VEXA_PLUGIN &plugin) {
    static constexpr const char *kModule = "plugin_action";
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // which would otherwise happen twice.
    if (::clearenv() != 0 || ::setenv("PATH", kVexaPluginPath, 1) != 0) ::_exit(1);
    const VLIBSzHash *args = plugin.args;
    for (int i = 0; args != nullptr && i < args->slot_count; ++i) {
        const VLIBSzHashSlot &s = args->slots[i];
        if (s.key == nullptr) continue;
        // Arguments come after PATH and overwrite, so one named PATH replaces the default. setenv
        // refuses a name containing "=", and then the child ends with 1 before any plugin has run.
        if (::setenv(s.key, s.value, 1) != 0) ::_exit(1);
    }
    const char *flag = phase == VEXA_PLUGIN_PRE ? "--pre" : "--post";
    for (int i = 0; plugin.paths != nullptr && i < plugin.paths->count; ++i) {
        const char *path = VLIBCSzListGet(plugin.paths, i);
        // The file is checked again because it may have been removed since init. A failure is
        // logged and the loop moves on, so one bad plugin does not stop those behind it.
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
    static constexpr const char *kModule = "plugin_action";
    ErrorKeeper keep;
    if (plugin == nullptr || (phase != VEXA_PLUGIN_PRE && phase != VEXA_PLUGIN_POST)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (!plugin->initialized) return 0;
    const pid_t pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_SET_ERR(kErrPluginFork);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (pid == 0) {
        // Done in the child alone, before the first plugin starts.
        VLIBCFileLockResetInChild();
        RunPlugins(phase, *plugin);
    }
    int status = 0;
    // WIFEXITED comes first because the exit status means something only after a normal exit; a
    // child killed by a signal counts as failed. The wait covers the whole run, so five plugins
    // that each use their 2 seconds hold the caller for about 10.
    if (vlibc::WaitPidRetry(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        VLIBC_SET_ERR(kErrPluginChild);
        VLOG_ERR("Plugin action Failed %s", VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}
