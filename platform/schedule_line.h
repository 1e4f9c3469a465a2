// Shared by the schedule writers: the validity rule and the line layout. Internal to the
// platform library.
#pragma once

#include <cstddef>

#include "platform/schedule.h"

namespace vexa {

// Some day bit set; hours, interval and minute in range; last hour not before the first;
// a command that is not empty and holds no line break (it would split the crontab line).
bool ScheduleIsValid(const VEXASCHEDULE &sched);

// Formats the crontab line of a valid schedule into `buf` (cut to `size`).
//   weekdays 34, hours 1-23/2, minute 30, "/bin/job" -> "30\t1-23/2\t*\t*\t1,5\troot\t/bin/job"
void ScheduleFormatLine(const VEXASCHEDULE &sched, char *buf, size_t size);

}  // namespace vexa
