/*
 * Turns crontab lines into schedule records and back, and edits the crontab. Reads pass through
 * one line parser; writers check a record, format it as a line, and then either replace matching
 * lines or add to the end of the file. Each change to the crontab is made under the same resource
 * lock, while reads take none. The cron daemon is told of a change by a hang-up signal to the pid
 * in its pid file; the NoHup functions leave that signal to the caller, who can make several
 * changes and signal once.
 */
#include "platform/schedule.h"

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_line.h"
#include "corelib/file_lock.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_section.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "platform/conf_file.h"

namespace {
// "1,3,5" -> 2 | 8 | 32; "*" -> 127. Day 7 (Sunday again in some crons) is skipped;
// other values out of range are logged and skipped.
int WeekdayMask(const char *field) {
    static constexpr const char *kOp = "VEXAScheduleGet";
    if (std::strcmp(field, "*") == 0) return 127;
    int mask = 0;
    const char *piece = field;
    while (true) {
        // atoi stops at the comma, so the list is read in place: for "1,3,5" it gives 1, 3 and 5
        // as piece moves on.
        const int day = std::atoi(piece);
        if (day >= 0 && day <= 6)
            mask |= 1 << day;
        else if (day != 7)
            syslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", kOp, __LINE__, day);
        const char *comma = std::strchr(piece, ',');
        if (comma == nullptr) break;
        piece = comma + 1;
    }
    return mask;
}

// Reads a crontab line (without its line feed) as VEXAScheduleGet does: 1 with the
// record filled, or -1 logged under VEXAScheduleGet's name.
int ParseScheduleLine(const char *line, VEXASCHEDULE *sched) {
    static constexpr const char *kOp = "VEXAScheduleGet";
    int minute = 0;
    // One byte longer than the 19 characters the scan allows; the 1023 there is likewise tied to
    // the size of the command field.
    char hours[20] = "";
    char days[20] = "";
    char command[sizeof sched->command] = "";
    // A partial scan leaves the later fields empty, which the checks below refuse.
    (void)std::sscanf(line, "%d\t%19s\t*\t*\t%19s\troot\t%1023s", &minute, hours, days, command);
    if (days[0] == '\0' || hours[0] == '\0') {
        syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kOp, __LINE__);
        return -1;
    }
    const int weekdays = WeekdayMask(days);
    int first = 0, last = 0, interval = 0;
    // A range counts only with a step, as in "8-20/4"; without both signs the field must be a
    // single hour of at most two characters, so "8-20" is refused.
    if (std::strchr(hours, '-') != nullptr && std::strchr(hours, '/') != nullptr) {
        (void)std::sscanf(hours, "%d-%d/%d", &first, &last, &interval);  // missing numbers stay 0
    } else {
        if (std::strlen(hours) > 2) {
            syslog(LOG_ERR, "%s(%d): hour field format error. : %s", kOp, __LINE__, hours);
            return -1;
        }
        first = last = std::atoi(hours);
    }
    // As unsigned, a negative number becomes a very large one, so one comparison covers both ends
    // of 0 to 23.
    if (static_cast<unsigned>(first) > 23 || static_cast<unsigned>(last) > 23 ||
        static_cast<unsigned>(interval) > 23) {
        syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", kOp, __LINE__);
        return -1;
    }
    // The record is filled after the last check, so a refused line leaves the caller's record as
    // it was.
    sched->weekdays = weekdays;
    sched->first_hour = first;
    sched->last_hour = last;
    sched->interval = interval;
    sched->minute = minute;
    // The test for 0 also avoids a division by zero. "8-20/4" runs at 8, 12, 16 and 20: (20 - 8) /
    // 4 + 1 = 4.
    sched->runs_per_day = interval == 0 ? 1 : (last - first) / interval + 1;
    std::snprintf(sched->command, sizeof sched->command, "%s", command);
    return 1;
}

}  // namespace

int VEXAScheduleGet(const char *text, VEXASCHEDULE *sched) {
    return VEXAScheduleGetIn(kCrontabPath, text, sched);
}

int VEXAScheduleGetIn(const char *crontab, const char *text, VEXASCHEDULE *sched) {
    static constexpr const char *kModule = "schedule_get";
    static constexpr const char *kOp = "VEXAScheduleGet";
    if (crontab == nullptr || text == nullptr || sched == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char line[1024];
    const int got = VLIBCFileGetLine(crontab, text, line, sizeof line, 0);
    if (got < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kOp, __LINE__);
        return -1;
    }
    // No matching line is a result of 0, distinct from the -1 of a failed read or a line that
    // cannot be parsed, though an error code is set as well.
    if (got == 0) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    return ParseScheduleLine(line, sched);
}

namespace vexa {

// Guards the line format: an empty weekday mask would leave a field blank, and a line break in the
// command would start a second crontab line. An interval of 0 is accepted and means one run; the
// last hour may equal the first but not precede it.
bool ScheduleIsValid(const VEXASCHEDULE &s) {
    const auto hour = [](int h) { return h >= 0 && h <= 23; };
    return (s.weekdays & 0x7F) != 0 && hour(s.first_hour) && hour(s.last_hour) &&
           s.last_hour >= s.first_hour && hour(s.interval) && s.minute >= 0 && s.minute <= 59 &&
           s.command[0] != '\0' && std::strpbrk(s.command, "\r\n") == nullptr;
}

// Weekdays 62, hours 8 to 20, interval 4 and minute 30 become "30", "8-20/4", "*", "*",
// "1,2,3,4,5", "root" and the command, joined by tabs, the form the parser above reads. No line
// feed is added.
bool ScheduleFormatLine(const VEXASCHEDULE &s, char *buf, size_t size) {
    char hours[40];
    // Equal hours with an interval are written as one number, so they read back with interval 0.
    if (s.interval == 0 || s.first_hour == s.last_hour)
        std::snprintf(hours, sizeof hours, "%d", s.first_hour);
    else
        std::snprintf(hours, sizeof hours, "%d-%d/%d", s.first_hour, s.last_hour, s.interval);
    std::string days;
    if (s.weekdays == 127) {
        days = "*";
    } else {
        for (int d = 0; d < 7; ++d) {
            if ((s.weekdays & (1 << d)) == 0) continue;
            if (!days.empty()) days += ',';
            days += static_cast<char>('0' + d);
        }
    }
    const int n =
        std::snprintf(buf, size, "%d\t%s\t*\t*\t%s\troot\t%s", s.minute, hours, days.c_str(), s.command);
    // snprintf returns the length it needed, so a result of size or more means the text was cut;
    // the terminator takes the last byte.
    return n >= 0 && static_cast<size_t>(n) < size;
}
}  // namespace vexa

namespace {

// The record check of both writers. False for an absent record and for one that
// vexa::ScheduleIsValid refuses, with 0x0D00 recorded under the writer's `module`; a
// refused record is logged under the writer's name `op`.
bool ScheduleAccepted(const VEXASCHEDULE *sched, const char *module, const char *op) {
    if (sched != nullptr && vexa::ScheduleIsValid(*sched)) return true;
    VLIBCErrSet(vlibc::kErrBadParam, module, __LINE__);
    if (sched != nullptr)
        syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", op, __LINE__, sched->first_hour,
               sched->minute, sched->interval, sched->last_hour, sched->command);
    return false;
}

// Writes the line of an accepted schedule: VEXAScheduleSetNoHup after its check, also when
// VEXAScheduleSet calls it (the failure lines name VEXAScheduleSetNoHup either way).
int WriteScheduleLine(const VEXASCHEDULE &sched, int append) {
    static constexpr const char *kModule = "schedule_set_no_hup";
    static constexpr const char *kOp = "VEXAScheduleSetNoHup";
    char line[1024];
    if (!vexa::ScheduleFormatLine(sched, line, sizeof line)) {
        // A cut line would have cron run a shortened command as root.
        VLIBCErrSet(vlibc::kErrBufferTooSmall, kModule, __LINE__);
        syslog(LOG_ERR, "%s (%d) schedule line too long for crontab (0x%x): %.64s...", kOp, __LINE__,
               vlibc::kErrBufferTooSmall, sched.command);
        return -1;
    }
    // Replacing goes through VEXACrontabLineEdit, which takes the crontab lock itself; the lock
    // below is therefore taken only on the append path. The command is the text to match, and hup
    // 0 leaves the signal to the caller.
    if (!append) {
        if (VEXACrontabLineEdit(sched.command, line, 0) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", kOp, __LINE__);
            return -1;
        }
        return 0;
    }
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kOp, __LINE__, code);
        return -1;
    }
    if (VLIBCFileAddLine(kCrontabPath, nullptr, line, kFileLineAfter) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", kOp, __LINE__, VLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

// crond is not signalled here; after the last change the caller has VEXACrondHup for that.
int VEXAScheduleSetNoHup(const VEXASCHEDULE *sched, int append) {
    static constexpr const char *kModule = "schedule_set_no_hup";
    static constexpr const char *kOp = "VEXAScheduleSetNoHup";
    if (!ScheduleAccepted(sched, kModule, kOp)) return -1;
    return WriteScheduleLine(*sched, append);
}

int VEXAScheduleSet(const VEXASCHEDULE *sched, int append) {
    static constexpr const char *kModule = "schedule_set";
    static constexpr const char *kOp = "VEXAScheduleSet";
    // Tested apart from ScheduleAccepted, which refuses a null record without logging it.
    if (sched == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        syslog(LOG_ERR, "%s(%d): PVEXASCHEDULE is NULL", kOp, __LINE__);
        return -1;
    }
    if (!ScheduleAccepted(sched, kModule, kOp)) return -1;
    if (WriteScheduleLine(*sched, append) != 0) return -1;
    // The line is already in the crontab, so a failed signal is logged and the call still
    // succeeds.
    if (VEXACrondHup() != 0) syslog(LOG_ERR, "%s (%d) Failed to hup crond", kOp, __LINE__);
    return 0;
}

namespace {
int Remove(const char *op, const char *text, int hup) {
    static constexpr const char *kModule = "schedule_remove";
    if (text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // A null line asks for removal of the matches instead of replacement.
    if (VEXACrontabLineEdit(text, nullptr, hup) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", op, __LINE__);
        return -1;
    }
    return 0;
}
}  // namespace

int VEXAScheduleRemove(const char *text) { return Remove("VEXAScheduleRemove", text, 1); }

int VEXAScheduleRemoveNoHup(const char *text) { return Remove("VEXAScheduleRemoveNoHup", text, 0); }

// Appends to the vector without clearing it, so records found before a failure stay there
// alongside whatever the caller had; after -1 the contents may be incomplete. A single matching
// line that cannot be parsed ends the whole read.
int VEXAScheduleGetAll(const char *text, std::vector<VEXASCHEDULE> *found) {
    static constexpr const char *kModule = "schedule_get";
    static constexpr const char *kOp = "VEXAScheduleGet";
    if (text == nullptr || found == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::UniqueFile in{std::fopen(kCrontabPath, "re")};
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kOp, __LINE__);
        return -1;
    }
    vlibc::LineReader lines(in.get());
    std::string line;
    while (lines.Next()) {
        line.assign(lines.view());
        if (VLIBCFileLineMatch(line.c_str(), text, 0) != 1) continue;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // The reader of one line reads it into 1024 bytes and refuses a longer one.
        if (line.size() + 1 > 1024) {
            VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
            syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kOp, __LINE__);
            return -1;
        }
        VEXASCHEDULE sched;
        std::memset(&sched, 0, sizeof sched);
        if (ParseScheduleLine(line.c_str(), &sched) != 1) return -1;
        found->push_back(sched);
    }
    // The loop ends the same way at the end of the file and on a read failure, so the two are told
    // apart here.
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kOp, __LINE__);
        return -1;
    }
    return 0;
}

int VEXAScheduleAppendNoHup(const VEXASCHEDULE *scheds, size_t count) {
    static constexpr const char *kModule = "schedule_set_no_hup";
    static constexpr const char *kOp = "VEXAScheduleSetNoHup";
    if (scheds == nullptr && count > 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        // Check and format run over the whole array before the lock is taken, so one refused
        // record, even the last, means nothing is written.
        if (!ScheduleAccepted(&scheds[i], kModule, kOp)) return -1;
        char line[1024];
        if (!vexa::ScheduleFormatLine(scheds[i], line, sizeof line)) {
            VLIBCErrSet(vlibc::kErrBufferTooSmall, kModule, __LINE__);
            syslog(LOG_ERR, "%s (%d) schedule line too long for crontab (0x%x): %.64s...", kOp, __LINE__,
                   vlibc::kErrBufferTooSmall, scheds[i].command);
            return -1;
        }
        if (!lines.empty()) lines += '\n';
        lines += line;
    }
    if (count == 0) return 0;
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kOp, __LINE__, code);
        return -1;
    }
    // One write at the end of the file, each line with its line feed.
    if (VLIBCFileAddLine(kCrontabPath, nullptr, lines.c_str(), kFileLineAfter) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", kOp, __LINE__, VLIBCErrGet());
        return -1;
    }
    return 0;
}

// Removes at most count matching lines, from the top of the file, in one rewrite. Finding fewer is
// still a success: with count 2 and one match, that line goes and the result is 0.
int VEXAScheduleRemoveFirstNoHup(const char *text, size_t count) {
    static constexpr const char *kModule = "crontab_line_edit";
    static constexpr const char *kOp = "VEXAScheduleRemoveNoHup";
    if (text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (count == 0) return 0;
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kModule, __LINE__, code);
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", kOp, __LINE__);
        return -1;
    }
    size_t removed = 0;
    std::string copy;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view line, FILE *) {
        // Once the quota is used up the rest is kept without matching: of three matches with count
        // 2, the third survives.
        if (removed == count) return vlibc::LineAction::kKeep;
        copy.assign(line);
        if (VLIBCFileLineMatch(copy.c_str(), text, 0) != 1) return vlibc::LineAction::kKeep;
        ++removed;
        return vlibc::LineAction::kDrop;
    };
    if (const int code = vlibc::RewriteLines(kCrontabPath, rule); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to remove line in %s (0x%x)", "conf_line_edit", __LINE__, "crontab",
               VLIBCErrGet());
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", kOp, __LINE__);
        return -1;
    }
    if (::chmod(kCrontabPath, 0644) != 0)
        syslog(LOG_WARNING, "%s (%d) chmod %s failed: %m", kModule, __LINE__, kCrontabPath);
    return 0;
}

// text selects the lines, and line is the replacement, or null to remove them. The lock object
// lives until return, so the mode change and the optional signal also happen while it is held. hup
// must be exactly 1 to signal, and a failed signal is logged without changing the result.
int VEXACrontabLineEdit(const char *text, const char *line, int hup) {
    static constexpr const char *kModule = "crontab_line_edit";
    if (text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kModule, __LINE__, code);
        return -1;
    }
    if (VEXAConfLineEdit(kCrontabPath, "crontab", text, line) != 0) return -1;
    if (::chmod(kCrontabPath, 0644) != 0) {
        // The edit itself is done and the daemon reads the file as root anyway.
        syslog(LOG_WARNING, "%s (%d) chmod %s failed: %m", kModule, __LINE__, kCrontabPath);
    }
    if (hup == 1 && VEXACrondHup() != 0) syslog(LOG_ERR, "%s (%d) Failed to hup crond", kModule, __LINE__);
    return 0;
}

// The hang-up of the cron daemon after a crontab change.
//
// The pid is read and signalled here rather than by a shell line built around the file's
// contents: whatever the pid file holds never reaches a shell.
namespace {
// "1234", " 1234\n" -> 1234; "", "12ab", "1 2", "0", "-5", "99999999999" -> -1.
long ParsePid(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    // At most nine digits keeps the value below INT_MAX and within long: 999999999 is less than
    // 2147483647.
    if (at == digits || at - digits > 9) return -1;
    const long pid = std::strtol(text.c_str() + digits, nullptr, 10);
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Leftover text such as the 2 in "1 2" is refused. So is 0, since kill() would take it as the
    // caller's own process group.
    if (at != text.size() || pid <= 0 || pid > INT_MAX) return -1;
    return pid;
}
}  // namespace

// A missing pid file counts as success with no signal sent, so crontab edits report no failure
// while it is absent.
int VEXACrondHup() {
    static constexpr const char *kModule = "crond_hup";
    if (!VLIBCFileIsRegular(kCrondPidPath)) return 0;
    vlibc::UniqueFile f{std::fopen(kCrondPidPath, "re")};
    if (!f) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    char buf[64];
    // fread adds no terminator, so the string is built from the count returned; an empty file
    // gives "", which ParsePid refuses.
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f.get());
    const long pid = ParsePid(std::string(buf, n));
    if (pid < 0) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    if (::kill(static_cast<pid_t>(pid), SIGHUP) != 0) {
        VLIBC_SET_ERR(vlibc::kErrSignal);
        return -1;
    }
    return 0;
}
