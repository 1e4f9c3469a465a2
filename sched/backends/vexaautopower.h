// The "vexaautopower" backend (id -3): the power-on and power-off schedule as tasks.
#pragma once

#include "sched/sched_backend.h"

// Registry init: refuses a null argument or a name other than "vexaautopower".
int VEXASchedVexaAutoPowerInit(const char *name, VEXA_SCHED_BACKEND *entry);
