/*
 * Stores plugin arguments as text in the record's hash, and frees and resets the record when the
 * plugin is finished with.
 */
#include <cstdio>

#include "corelib/err.h"
#include "platform/plugin.h"
#include "platform/plugin_error_keeper.h"

int VEXAPluginSetArg(VEXA_PLUGIN *plugin, const char *name, const char *value) {
    vexa::PluginErrorKeeper keep;
    if (plugin == nullptr || plugin->args == nullptr || name == nullptr || *name == '\0' || value == nullptr)
        return -1;
    return VLIBCSzHashSetValue(&plugin->args, name, value) < 0 ? -1 : 0;
}

int VEXAPluginSetArgInt(VEXA_PLUGIN *plugin, const char *name, int value) {
    char text[1024];
    std::snprintf(text, sizeof text, "%d", value);
    // Goes through the text setter, so its checks apply here too and 8080 is stored as "8080".
    return VEXAPluginSetArg(plugin, name, text);
}

int VEXAPluginExit(VEXA_PLUGIN *plugin) {
    if (plugin == nullptr) return -1;
    VLIBCSzListFree(plugin->paths);
    VLIBCSzHashFree(plugin->args);
    *plugin = VEXA_PLUGIN{};
    return 0;
}
