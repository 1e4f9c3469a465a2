/*
 * Fills a plugin record for one module and event. The module name selects the version on offer,
 * then the event's directory under each of two base paths is listed, and regular files in it are
 * run to ask for their version; those that fit have their paths pushed to the record in listing
 * order. A failure after allocation releases the record through VEXAPluginExit and returns -1, so
 * a record ends up either fully set up or empty.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_enum_dir.h"
#include "corelib/file_ops.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "corelib/string_util.h"
#include "corelib/sz_list.h"
#include "platform/plugin.h"
#include "platform/plugin_error_keeper.h"

namespace {

static constexpr const char *kModule = "plugin_init";

struct ModuleVersion {
    const char *module;
    int major, minor;
};
constexpr ModuleVersion kModules[] = {
    {"share", 2, 0}, {"user", 1, 0},           {"service", 1, 0}, {"net", 1, 0},
    {"group", 1, 0}, {"task_scheduler", 1, 0}, {"dirsvs", 1, 0},
};

// Asks the plugin for its SDK version: "1.0" -> true with 1 and 0. A plugin that cannot be
// started or prints nothing has no version.
bool PluginVersion(const std::string &path, int *major, int *minor) {
    // The path comes from a directory listing: it reaches the shell quoted, as one word.
    const std::string cmd = ShellQuote(path) + " --sdk-mod-ver";
    vlibc::UniquePipe out{::popen(cmd.c_str(), "re")};
    if (!out) return false;
    char line[1024];
    if (std::fgets(line, sizeof line, out.get()) == nullptr) return false;
    (void)VLIBCStrTrimSpace(line, nullptr);  // in place; the length is not needed
    // Both numbers must be read: "2.0" gives 2 conversions and passes, "2" gives 1 and counts as
    // no version.
    return std::sscanf(line, "%d.%d", major, minor) == 2;
}

// Appends the accepted plugins of one directory. A directory that is not there adds none.
bool ScanDirectory(VLIBSzList **paths, const std::string &dir, const ModuleVersion &module) {
    if (!VLIBCFileCheckDir(dir.c_str())) return true;
    VLIBSzList *names = VLIBCSzListAlloc(1024);
    if (names == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return false;
    }
    if (VLIBCFileEnumDir(dir.c_str(), nullptr, &names, 0x80) < 0) {
        VLOG_ERR("Plugin file enum fail!:%s%s", dir.c_str(), VLIBCErrFormat().c_str());
        VLIBCSzListFree(names);
        return false;
    }
    bool ok = true;
    for (int i = 0; ok && i < names->count; ++i) {
        const std::string path = dir + "/" + VLIBCSzListGet(names, i);
        // Entries that are not regular files, such as subdirectories, are passed over before
        // anything is run.
        if (!VLIBCFileIsRegular(path.c_str())) continue;
        int major = 0, minor = 0;
        if (!PluginVersion(path, &major, &minor)) continue;
        // The major number must match and the minor may not exceed the module's: with "share" at
        // 2.0, a plugin answering 2.0 is taken, while 2.1 and 1.0 are passed over.
        if (major != module.major || minor > module.minor) continue;
        if (VLIBCSzListPush(paths, path.c_str()) < 0) ok = false;
    }
    VLIBCSzListFree(names);
    return ok;
}

}  // namespace

int VEXAPluginInit(const char *module, const char *event, VEXA_PLUGIN *plugin) {
    // Puts the caller's error record back on return, so the codes set below serve the log line;
    // the caller learns of a failure from the -1.
    vexa::PluginErrorKeeper keep;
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
    plugin->paths = VLIBCSzListAlloc(1024);
    plugin->args = VLIBCSzHashAlloc(1024);
    if (plugin->paths == nullptr || plugin->args == nullptr) {
        (void)VEXAPluginExit(plugin);  // frees what was allocated
        // Set after the release, so that nothing done while freeing can replace the code that
        // fail() logs.
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return fail();
    }
    const ModuleVersion *found = nullptr;
    for (const ModuleVersion &m : kModules)
        if (std::strcmp(m.module, module) == 0) found = &m;
    if (found == nullptr) {
        (void)VEXAPluginExit(plugin);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return fail();
    }
    for (const char *base : {"/usr/libexec/", "/usr/local/libexec/"}) {
        if (!ScanDirectory(&plugin->paths, std::string(base) + event, *found)) {
            (void)VEXAPluginExit(plugin);
            return fail();
        }
    }
    plugin->initialized = 1;
    return 0;
}
