// Shared by the pending_*.cpp placeholders: a stage whose module is not built yet must
// never look like it worked, so every call is logged at error priority.
#pragma once

#include <syslog.h>

#define UPDT_PENDING_STAGE(name) \
    syslog(LOG_ERR, "%s:%d %s is not available in this build", kModule, __LINE__, (name))
