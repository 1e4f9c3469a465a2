// Reading the update run's reports as the front end does: the progress record and the
// extra message under the progress file's shared lock, and the runs of the update log.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexa_update {

// One progress record ("P:40:      ", "C:-26:      ").
struct ProgressRecord {
    char letter = 0;
    int value = 0;
    // The record that ends a run: "R:0" (success) or any negative value (failure).
    bool IsResult() const { return (letter == 'R' && value == 0) || value < 0; }
    // The run's result code once IsResult(): 0, or the negated value.
    int ResultCode() const { return value < 0 ? -value : 0; }
};

// Parses the letter, the number up to the second ':' and ignores the rest, as the writer
// leaves the tail of a longer older record behind. nullopt for anything else.
//   "A:0:        " -> {'A', 0};  "P:-16:      " -> {'P', -16};  "X:1:" , "A:1", "" -> nullopt
std::optional<ProgressRecord> ParseProgressRecord(const std::string &text);

// What status reports: the record and the extra message, read together.
struct ReportSnapshot {
    bool progress_present = false;         // the progress file exists
    std::optional<ProgressRecord> record;  // nullopt also when the file holds no valid record
    std::string extra_message;             // the "extramsg" of the message file ("" when none)
};

// Reads the extra message of the message file, then the progress record while holding a
// shared flock on the progress file, the lock the run's writer takes exclusively around each
// record, so the record read is whole. Neither file is created, and a symbolic link at the
// progress file's name is not followed. False with *error when a file exists but cannot be
// read.
bool ReadReports(const char *progress_path, const char *message_path, ReportSnapshot *out,
                 std::string *error);

// The stage a progress letter stands for: 'A' -> "analysis", 'P' -> "boot partition",
// 'C' -> "staging", 'R' -> "result"; "?" for others.
const char *StageName(char letter);

// One line of the update log, "YYYY/MM/DD HH:MM:SS<TAB>message".
struct LogLine {
    std::string time;
    std::string message;
};

// One invocation of the updater as the update log shows it, from its "Start of the
// update..." line to the line before the next one.
struct LoggedRun {
    std::string start;          // the start line's timestamp
    std::string end;            // the timestamp of the run's last line
    std::string from_version;   // "4.1.0.2900" from the "Upgrade from version" line, or ""
    std::string patch_version;  // "4.2.0.3000", or ""
    std::optional<int> result;  // the code of the last result line; nullopt: none written
    std::string last_message;   // the message of the run's last line
};

// The runs of the update log text, oldest first. Invocations that never reached the
// version check and wrote no result (-h, the migration runs of every boot, -d) are left
// out. A result line "Failed to accomplish the update! (errno = N)" after the completion
// line (the final lock failed) makes the result N. Lines without a tab are skipped; lines
// before the first start line belong to no run.
std::vector<LoggedRun> ParseUpdateLog(const std::string &text);

// The last invocation in the log, whatever it was (nullopt for an empty log): status
// uses its last message.
std::optional<LoggedRun> LastInvocation(const std::string &text);

// Reads a whole file without following a symbolic link at its name. False when it cannot
// be read; *missing tells a file that is not there.
bool ReadWholeFile(const char *path, std::string *text, bool *missing);

}  // namespace vexa_update
