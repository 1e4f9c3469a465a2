// Crontab schedule entries: periodic jobs kept as lines of the system crontab.
//
// A schedule line has the fields minute, hour field, day of month ("*"), month ("*"),
// weekday field, user ("root") and command, separated by tabs:
//   30<TAB>1-23/2<TAB>*<TAB>*<TAB>1,5<TAB>root<TAB>/usr/bin/job --flag
// - hour field: "%d" (the first hour) for one run a day, otherwise "first-last/interval";
// - weekday field: "*" for every day (mask 127), otherwise the set days 0 (Sunday) to 6
//   (Saturday) in ascending order, joined by ",".
// A line matches a text when VLIBCFileLineMatch accepts it with flags 0 (the text occurs
// in it; comment lines never match). Callers pass the command path or the whole command.
//
// Every rewrite of the crontab goes through the file rewrite of the core library (a
// complete temporary copy renamed over the file) while holding the resource lock
// kCrontabLockName, so two programs editing the crontab at once never lose each other's
// lines. The cron daemon is told about changes by SIGHUP to the pid in its pid file.
#pragma once

#include <vector>

#include <cstddef>

// The schedule of one crontab job.
struct VEXASCHEDULE {
    int weekdays;      // bit 1 = Sunday, 2 = Monday ... 64 = Saturday; 127 = every day
    int first_hour;    // 0..23
    int interval;      // hours between runs, 0..23; 0 = one run a day
    int last_hour;     // 0..23; equal to first_hour for one run a day
    int minute;        // 0..59
    int runs_per_day;  // set by VEXAScheduleGet: (last - first) / interval + 1, or 1
    char command[1024];
};

inline constexpr const char *kCrontabPath = "/etc/crontab";
inline constexpr const char *kCrondPidPath = "/var/run/crond.pid";
// The resource lock (corelib/file_lock_resource.h) that serializes crontab rewrites.
inline constexpr const char *kCrontabLockName = "lock_crontab";
// Seconds a crontab writer waits for another one to finish.
inline constexpr int kCrontabLockWaitSec = 10;

// Reads the first crontab line matching `text` into `*sched`, which the caller has
// cleared; the command receives the first blank-free word of the line's command part.
// Returns 1 when a line was found and parsed; 0 when none matches (code 0x2000); -1 on
// error (0x0D00 absent argument; an unreadable crontab; a line whose hour or weekday
// field is missing or out of range).
//   "0\t3\t*\t*\t*\troot\t/path/job --flag" -> weekdays 127, hours 3-3, interval 0,
//   minute 0, command "/path/job", runs per day 1
int VEXAScheduleGet(const char *text, VEXASCHEDULE *sched);
// The same on the crontab at `crontab` (0x0D00 also for an absent path).
int VEXAScheduleGetIn(const char *crontab, const char *text, VEXASCHEDULE *sched);

// Writes the schedule as a crontab line: appended at the end with `append` set, otherwise
// replacing the first line that matches the schedule's command (appended when none does).
// The cron daemon is not signalled. Returns 0, or -1 (0x0D00 for an absent record, no day
// bit, an hour, interval or minute out of range, a last hour before the first, or a
// command that is empty or holds a line break).
int VEXAScheduleSetNoHup(const VEXASCHEDULE *sched, int append);

// VEXAScheduleSetNoHup, then a hang-up of the cron daemon when its pid file exists (a
// failed hang-up is logged and does not fail the call).
int VEXAScheduleSet(const VEXASCHEDULE *sched, int append);

// Removes the first line matching `text` (no match is success), then signals the cron
// daemon when its pid file exists. 0, or -1 (0x0D00 for an absent text).
int VEXAScheduleRemove(const char *text);
// The same without the signal.
int VEXAScheduleRemoveNoHup(const char *text);

// The crontab line editor under Set and Remove. With `line`: replaces the first line
// matching `text` by `line`, or appends `line` when none matches. Without: removes the
// first matching line (none is success). Then gives the crontab mode 0644 and, when `hup`
// is 1, signals the cron daemon. Returns 0 or -1.
// Batch forms for callers that move many lines: each reads or rewrites the crontab once
// where the single-line operations would once per line.
//
// Every line matching `text` (as VEXAScheduleGet matches), in file order, read as
// VEXAScheduleGet reads one, appended to *found. 0 when all were read; -1 (logged as
// VEXAScheduleGet logs it) at the first that cannot be, *found holding those before it.
int VEXAScheduleGetAll(const char *text, std::vector<VEXASCHEDULE> *found);
// Appends the lines of `count` schedules at the end of the crontab with one write and no
// signal. Each must pass VEXAScheduleSetNoHup's checks; when one does not, nothing is
// written (-1, logged as VEXAScheduleSetNoHup logs it). 0 or -1.
int VEXAScheduleAppendNoHup(const VEXASCHEDULE *scheds, size_t count);
// Removes the first `count` lines matching `text` with one rewrite and no signal: what
// `count` calls of VEXAScheduleRemoveNoHup(text) do. 0 or -1 (logged as they log it).
int VEXAScheduleRemoveFirstNoHup(const char *text, size_t count);

int VEXACrontabLineEdit(const char *text, const char *line, int hup);

// Sends SIGHUP to the cron daemon whose pid "/var/run/crond.pid" holds. The file must hold
// one decimal number above 0 (blanks and a line feed around it allowed); anything else is
// not signalled. Returns 0 when signalled or when there is no pid file (nothing to tell);
// -1 when the file is unreadable or malformed (0x0900) or the signal fails (0x8100).
// Callers log the failure with their own line.
int VEXACrondHup();

namespace vexa {

// The validity rule and the line layout of the schedule writers (and of the fuzzer that
// checks them); not part of the platform's interface.

// Some day bit set; hours, interval and minute in range; last hour not before the first;
// a command that is not empty and holds no line break (it would split the crontab line).
bool ScheduleIsValid(const VEXASCHEDULE &sched);

// Formats the crontab line of a valid schedule into `buf`. False when the line does not fit
// (`buf` then holds it cut to `size`, which no writer may use: cron would run the cut command).
//   weekdays 34, hours 1-23/2, minute 30, "/bin/job" -> "30\t1-23/2\t*\t*\t1,5\troot\t/bin/job"
bool ScheduleFormatLine(const VEXASCHEDULE &sched, char *buf, size_t size);

}  // namespace vexa
