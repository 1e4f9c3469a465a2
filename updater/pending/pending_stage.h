// Shared by the pending_*.cpp placeholders: a stage whose module is not built yet must
// never look like it worked, so every call is logged at error priority and noted, so that
// the update run cannot end in success (UpdatePendingStageRan, stages.h).
#pragma once

#include <syslog.h>

#include "updater/stages.h"

#define UPDT_PENDING_STAGE(name)                                                               \
    do {                                                                                       \
        UpdatePendingStageNote();                                                              \
        syslog(LOG_ERR, "%s:%d %s is not available in this build", kModule, __LINE__, (name)); \
    } while (0)
