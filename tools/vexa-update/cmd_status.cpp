// vexa-update status [--follow] [--json]: what the front end shows of the running or last
// update, read the way it reads it.
#include <time.h>

#include <cstdio>
#include <string>

#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"
#include "tools/vexa-update/report_read.h"
#include "updater/update_report.h"

namespace vexa_update {

namespace {

// Gathers the progress record, the extra message and the log's last message into one Status and
// prints it as text or JSON. RunStatus does a single Read and print, or hands over to Follow,
// which repeats Read and prints when SameRecord sees a change. Nothing outlives a call: what was
// printed last is held in Follow's locals.
const CommandHelp kHelp = {
    "status",
    "usage: vexa-update status [--follow] [--json]\n",
    "Shows the running or last update as the front end sees it: the stage and percent of the\n"
    "progress record in /tmp/update.progress, and once the run has ended its result code with\n"
    "the message key, the last message of the update log and, for a failed run, the extra\n"
    "message of /tmp/update.message. The record is read under the progress file's shared lock,\n"
    "as the front end reads it.\n"
    "  --follow  print every new record until the run's result record (R:0 or a failure)\n"
    "  --json    one JSON object (with --follow, one object per line)\n"
    "Exit status: 0 shown; 1 a report file cannot be read; 2 usage error.\n",
};

// A gap between two looks at the progress file with --follow: the run writes a record
// at most about once a second while it decompresses, so a tenth of that misses nothing
// the front end would show.
constexpr long kFollowPollNs = 100L * 1000 * 1000;

// reports.record may be absent, so each user tests it before dereferencing; message stays empty
// when the log gives none.
struct Status {
    ReportSnapshot reports;
    std::string message;  // the last update-log message of the last invocation
};

// The absent record has to be ruled out first, since the later tests dereference it. Any nonzero
// result code counts as failed.
const char *StateName(const ReportSnapshot &r) {
    if (!r.record) return "none";
    if (!r.record->IsResult()) return "running";
    return r.record->ResultCode() == 0 ? "succeeded" : "failed";
}

// Every object carries the same keys, with null where a value does not apply: a running record of
// value 40 gives percent 40 and null for result and key.
nlohmann::json ToJson(const Status &s) {
    const ReportSnapshot &r = s.reports;
    nlohmann::json j;
    j["state"] = StateName(r);
    // The letter is wrapped in a string because a bare char would become a JSON number.
    j["stage"] = r.record ? nlohmann::json(std::string(1, r.record->letter)) : nlohmann::json(nullptr);
    j["stage_name"] = r.record ? nlohmann::json(StageName(r.record->letter)) : nlohmann::json(nullptr);
    j["percent"] =
        r.record && !r.record->IsResult() ? nlohmann::json(r.record->value) : nlohmann::json(nullptr);
    if (r.record && r.record->IsResult()) {
        const int code = r.record->ResultCode();
        const char *key = UpdateResultMessageKey(code);
        j["result"] = code;
        // A code without a message key becomes null; building a JSON string from a null pointer
        // would be undefined behaviour.
        j["key"] = key != nullptr ? nlohmann::json(key) : nlohmann::json(nullptr);
    } else {
        j["result"] = nullptr;
        j["key"] = nullptr;
    }
    j["message"] = s.message;
    // Text from the message file is passed on only for a failed run; otherwise the field is an
    // empty string.
    j["extra_message"] =
        r.record && r.record->IsResult() && r.record->ResultCode() != 0 ? r.extra_message : "";
    return j;
}

void PrintHuman(const Status &s) {
    const ReportSnapshot &r = s.reports;
    if (!r.record) {
        std::printf("state:         %s\n",
                    r.progress_present ? "none (no valid progress record)" : "none (no update has run)");
        return;
    }
    // Built only for extra_message below, so that text and JSON share one rule for showing it.
    const nlohmann::json j = ToJson(s);
    std::printf("state:         %s\n", StateName(r));
    std::printf("stage:         %s (%c)\n", StageName(r.record->letter), r.record->letter);
    if (!r.record->IsResult()) {
        std::printf("percent:       %d\n", r.record->value);
    } else {
        const int code = r.record->ResultCode();
        const char *key = UpdateResultMessageKey(code);
        std::printf("result:        %d (%s)\n", code, key != nullptr ? key : "unknown code");
    }
    if (!s.message.empty()) std::printf("message:       %s\n", s.message.c_str());
    const std::string extra = j["extra_message"];
    if (!extra.empty()) std::printf("extra message: %s\n", extra.c_str());
}

// Only a failure of ReadReports makes this fail. A log that cannot be read, or holds no run, just
// leaves message empty.
bool Read(Status *s, std::string *error) {
    *s = Status{};
    if (!ReadReports(kUpdateProgressPath, kUpdateMessagePath, &s->reports, error)) return false;
    std::string log;
    bool missing = false;
    if (ReadWholeFile(kUpdateLogPath, &log, &missing)) {
        if (const std::optional<LoggedRun> last = LastInvocation(log)) s->message = last->last_message;
    }
    return true;
}

// Two absent records are equal. Only letter and value count, so a changed log message alone prints
// nothing new.
bool SameRecord(const Status &a, const Status &b) {
    const auto &x = a.reports.record, &y = b.reports.record;
    if (x.has_value() != y.has_value()) return false;
    return !x || (x->letter == y->letter && x->value == y->value);
}

// Ends only on a result record or a read error. If the last run has already ended, it prints once
// and returns.
int Follow(bool json) {
    Status last;
    bool printed = false;
    for (;;) {
        Status now;
        std::string error;
        if (!Read(&now, &error)) return Fail(error);
        // The first look must print even without a record, when the empty last would compare equal
        // to now.
        if (!printed || !SameRecord(last, now)) {
            if (json) {
                PrintJson(ToJson(now), false);
            } else {
                if (printed) std::fputs("\n", stdout);
                PrintHuman(now);
                // Into a pipe stdout is block buffered, so without the flush a reader would get
                // records late.
                std::fflush(stdout);
            }
            printed = true;
            last = now;
        }
        // Tested after printing so that the result itself is shown; a failed update also returns
        // kExitOk, as showing it worked.
        if (now.reports.record && now.reports.record->IsResult()) return kExitOk;
        const timespec gap{0, kFollowPollNs};
        // A signal can cut the sleep short, which only brings the next look forward.
        nanosleep(&gap, nullptr);
    }
}

}  // namespace

int RunStatus(int argc, char **argv) {
    CommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, kHelp, {"follow"}, &line); rc != kExitOk) return rc;
    if (line.help) return PrintHelp(kHelp);
    if (!line.operands.empty()) return UsageError(kHelp, "status takes no operands");
    if (HasFlag(line, "follow")) return Follow(line.json);
    Status s;
    std::string error;
    if (!Read(&s, &error)) return Fail(error);
    if (line.json)
        PrintJson(ToJson(s));
    else
        PrintHuman(s);
    return kExitOk;
}

}  // namespace vexa_update
