// Plugins: small programs other packages install to be told about a change.
//
// A plugin of module M for event E is an executable regular file in "/usr/libexec/E" or
// "/usr/local/libexec/E" that answers "--sdk-mod-ver" with "MAJOR.MINOR" on its first line.
// It is accepted when MAJOR equals the module's SDK major version and MINOR is not above
// its minor version. Accepted plugins are run with one argument, "--pre" or "--post", one
// after another in a child process whose environment holds only PATH and the arguments
// set with VEXAPluginSetArg; each may take at most 2 seconds. Their exit statuses are not
// reported: only a failure to prepare the child's environment fails an action.
//
// Every operation keeps the caller's last-error record: a code it records on the way is
// replaced by the one the caller had on entry.
#pragma once

#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"

enum VEXA_PLUGIN_PHASE { VEXA_PLUGIN_PRE = 4, VEXA_PLUGIN_POST = 5 };

// Owned by the caller; cleared by VEXAPluginInit and released by VEXAPluginExit.
struct VEXA_PLUGIN {
    int initialized;
    VLIBSzList *paths;  // accepted plugins, in discovery order
    VLIBSzHash *args;   // environment of the plugins: name -> value
};

inline constexpr const char *kVexaPluginPath =
    "/sbin:/bin:/usr/sbin:/usr/bin:/usr/vexa/sbin:/usr/vexa/bin:/usr/local/sbin:/usr/local/bin";
inline constexpr unsigned kVexaPluginTimeLimitSec = 2;

// Finds the plugins of `module` ("share", "user", "service", "net", "group",
// "task_scheduler", "dirsvs") for `event`. A missing plugin directory is no plugin. 0 or -1.
int VEXAPluginInit(const char *module, const char *event, VEXA_PLUGIN *plugin);
// Sets (or replaces) one environment variable of the plugins. 0 or -1.
int VEXAPluginSetArg(VEXA_PLUGIN *plugin, const char *name, const char *value);
int VEXAPluginSetArgInt(VEXA_PLUGIN *plugin, const char *name, int value);
// Runs every plugin with "--pre" (VEXA_PLUGIN_PRE) or "--post" (VEXA_PLUGIN_POST) and
// waits. 0 also for an uninitialized context (nothing to run); -1 for a bad phase, a fork
// failure or a child that could not prepare the environment.
int VEXAPluginAction(int phase, VEXA_PLUGIN *plugin);
// Frees the lists and clears the context. 0, or -1 for a null context.
int VEXAPluginExit(VEXA_PLUGIN *plugin);
