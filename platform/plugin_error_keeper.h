// Restores the caller's last-error record when a plugin operation returns. Internal.
#pragma once

#include "corelib/err.h"

namespace vexa {

class PluginErrorKeeper {
public:
    PluginErrorKeeper() : code_(VLIBCErrGet()), file_(VLIBCErrGetFile()), line_(VLIBCErrGetLine()) {}
    ~PluginErrorKeeper() {
        if (VLIBCErrGet() != code_) VLIBCErrSet(code_, file_, line_);
    }
    PluginErrorKeeper(const PluginErrorKeeper &) = delete;
    PluginErrorKeeper &operator=(const PluginErrorKeeper &) = delete;

private:
    int code_;
    const char *file_;
    int line_;
};

}  // namespace vexa
