// The "vexaautopower" backend (id -3): the power-on and power-off schedule of
// "/etc/power_sched.conf" (platform/power_schedule.h) presented as tasks.
//
// A task's id is its entry's content: 60,000,000 (power on) or 80,000,000 (power off),
// + 10,000,000 when enabled, + weekday mask x 10,000, + hour x 100, + minute. So the
// ten-millions digit tells the side and the state (6 on/disabled, 7 on/enabled,
// 8 off/disabled, 9 off/enabled), and changing a task's time changes its id the next time
// it is listed. Example: power on, enabled, Monday-Friday (62) at 07:30 -> 70620730.
//
// Power-on entries are programmed into the board controller (in UTC); power-off entries
// become crontab lines running the power-off feasibility check.
#pragma once

#include "platform/power_schedule.h"
#include "sched/sched_backend.h"

inline constexpr const char *kPowerOffCheck = "/usr/vexa/bin/vexa_poweroff_feasible_check";

// Registry init: refuses a null argument or a name other than "vexaautopower".
int VEXASchedVexaAutoPowerInit(const char *name, VEXA_SCHED_BACKEND *entry);

// The id of an entry of one side; false when the entry cannot be expressed as one (an
// enabled byte above 1, an hour or minute above 99).
bool VEXASchedAutoPowerId(const VEXA_POWER_SCHED_ENTRY &entry, int poweroff, long *id);
// Whether `id` is an auto-power id, and of which side.
bool VEXASchedAutoPowerIdSide(long id, int *poweroff);
