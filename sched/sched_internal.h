// Log and last-error helpers of the scheduler's own sources. Internal to the scheduler
// library: every use needs `kModule` in scope, like VLOG_ERR.
#pragma once

#include "corelib/err.h"
#include "corelib/log.h"

// The invalid-argument line and code: "<module>:<line> Invaild Argument (<what>)=[0]".
#define SCHED_BAD_ARG(what)                                  \
    do {                                                     \
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", (what), 0); \
        VLIBC_SET_ERR(vlibc::kErrBadParam);                  \
    } while (0)
