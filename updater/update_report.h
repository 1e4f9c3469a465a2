// The update run's reports to the outside: the progress record that the front end polls,
// the status message file, the persistent update log, and the table that names every
// result code for the front end.
//
// Every writer here is best effort: a report that cannot be written never stops the run.
// The production entry points use the appliance's fixed paths; the *At/*To variants take
// the path so that the behaviour can be checked on scratch files.
#pragma once

inline constexpr const char *kUpdateProgressPath = "/tmp/update.progress";
inline constexpr const char *kUpdateMessagePath = "/tmp/update.message";
inline constexpr const char *kUpdateLogPath = "/var/log/vexaupdate.log";

// The three report files as one set, so that a check that reports can be pointed at
// scratch files. kUpdateReports is the appliance's set.
struct UpdateReportPaths {
    const char *progress;
    const char *message;
    const char *log;
};
inline constexpr UpdateReportPaths kUpdateReports = {kUpdateProgressPath, kUpdateMessagePath, kUpdateLogPath};

// The update log is emptied at the start of a run once it has grown past this size.
inline constexpr long long kUpdateLogMaxBytes = 10000;

// Result codes of an update run (0 success). Only the ones the run produces are named.
inline constexpr int kResultCount = 51;  // codes 0..50 have a message key

// Writes `text` at offset 0 of `path` (never truncated) while holding a non-blocking
// exclusive flock. A missing file is created already holding `text` (vlibc::CreateWhole),
// so a reader or a crash never finds it empty. With `wait` the lock is retried 20 more times, 337 us
// apart (about 7 ms in all), before the record is given up.
// Returns 0 written; -1 the file can be neither opened nor created; -2 the lock was not
// taken; -3 the write failed.
[[nodiscard]] int WriteLockedText(const char *path, const char *text, int wait);

// Formats the progress record "%c:%d:      " and writes it over the start of the file.
// The file is not truncated: a shorter record leaves the tail of a longer older one, which
// a reader ignores because it stops at the second ':'.
//   old "C:-26:      ", new ('A', 0) -> "A:0:" followed by eight blanks.
// Failures only skip the record.
void WriteProgressIn(const char *path, char letter, int value);
void WriteProgress(char letter, int value);

// Test hook: from now on every progress record that is written into its file is also
// written, as it is, to `fd` (a pipe a test reads: the file itself only ever shows the
// last record). -1 stops it. Not for production use.
void UpdateProgressTapForTest(int fd);

// Appends "<YYYY/MM/DD HH:MM:SS>\t<message>\n" to the update log. The timestamp is local
// time; it is left empty when the local time cannot be computed. A null message does
// nothing; the message is written verbatim (a '%' stays a '%').
void AppendUpdateLogIn(const char *path, const char *message);
void AppendUpdateLog(const char *message);

// Empties the update log when it is larger than kUpdateLogMaxBytes: a log of exactly
// 10000 bytes is kept, one of 10001 bytes is emptied. A missing log is left missing.
void RotateUpdateLogIn(const char *path);
void RotateUpdateLog();

// Appends `text` and a line feed to `path` (created when missing), flushes and syncs it.
// 0, or -1 with the last-error code 0x0D00 (absent argument), 0x0900 (cannot open) or
// 0x0B00 (write or sync failed).
int VLIBCErrorLogSet(const char *path, const char *text);

// Adds or replaces the key "extramsg" of the status message file, written as
// extramsg="<text>". Nothing else in the file is touched. Failures are ignored by callers.
void SetUpdateExtraMessageIn(const char *path, const char *text);
void SetUpdateExtraMessage(const char *text);

// The message key the front end shows for a result code, e.g. 0 -> "upgrade_success",
// 12 -> "error_company", 14 -> "error_update_unknown". Null for a code outside 0..50.
const char *UpdateResultMessageKey(int code);
