// vexa-update history [--json]: the update runs the update log remembers, newest first.
#include <cstdio>
#include <string>

#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"
#include "tools/vexa-update/report_read.h"
#include "updater/update_report.h"

namespace vexa_update {

namespace {

const CommandHelp kHelp = {
    "history",
    "usage: vexa-update history [--json]\n",
    "Lists the update runs of the update log /var/log/vexaupdate.log, newest first: start and\n"
    "end time, the version updated from and the patch's version, and the result (the code and\n"
    "its message key; \"unfinished\" for a run that wrote no result, such as one still running\n"
    "or one that was ended). Invocations that did not update (help, the migration runs at\n"
    "boot, the on-disk check) are left out. The log is emptied by the run that finds it\n"
    "larger than 10000 bytes, so older runs are gone.\n"
    "  --json  one JSON array of runs\n"
    "Exit status: 0 listed (also when there is no log); 1 the log cannot be read; 2 usage error.\n",
};

// A code that has no message key still shows its number, followed by "(unknown code)".
std::string ResultText(const LoggedRun &run) {
    if (!run.result) return "unfinished";
    const char *key = UpdateResultMessageKey(*run.result);
    return std::to_string(*run.result) + " (" + (key != nullptr ? key : "unknown code") + ")";
}

// Every run gives the same set of members: an empty version, a missing result or a missing key
// becomes null, so a reader can tell "not known" from a value without testing whether the member
// exists.
nlohmann::json ToJson(const LoggedRun &run) {
    nlohmann::json j;
    j["start"] = run.start;
    j["end"] = run.end;
    j["from_version"] = run.from_version.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.from_version);
    j["patch_version"] =
        run.patch_version.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.patch_version);
    if (run.result) {
        const char *key = UpdateResultMessageKey(*run.result);
        j["result"] = *run.result;
        j["key"] = key != nullptr ? nlohmann::json(key) : nlohmann::json(nullptr);
    } else {
        j["result"] = nullptr;
        j["key"] = nullptr;
    }
    // The missing result is tested first, since an empty optional must not be dereferenced. A
    // result of 0 gives "succeeded", any other number "failed".
    j["outcome"] = !run.result ? "unfinished" : *run.result == 0 ? "succeeded" : "failed";
    return j;
}

}  // namespace

// Help is answered before the operands are checked, so "history --help x" prints the help instead
// of a usage error.
int RunHistory(int argc, char **argv) {
    CommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, kHelp, {}, &line); rc != kExitOk) return rc;
    if (line.help) return PrintHelp(kHelp);
    if (!line.operands.empty()) return UsageError(kHelp, "history takes no operands");
    std::string text;
    bool missing = false;
    // A missing log is no error: the text stays empty and the list comes out empty. Only a log
    // that is there but cannot be read ends the command.
    if (!ReadWholeFile(kUpdateLogPath, &text, &missing) && !missing)
        return Fail(std::string("cannot read ") + kUpdateLogPath);
    std::vector<LoggedRun> runs = ParseUpdateLog(text);
    if (line.json) {
        nlohmann::json all = nlohmann::json::array();
        // The parsed runs are in the log's order, oldest first, so walking them backwards gives
        // the newest first.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) all.push_back(ToJson(*it));
        PrintJson(all);
        return kExitOk;
    }
    // Only the table form puts an empty list into words; the JSON form has already printed an
    // empty array.
    if (runs.empty()) {
        std::printf("no update runs in %s\n", kUpdateLogPath);
        return kExitOk;
    }
    // The widths are those of the rows below and have to change together with them. A longer value
    // is not cut; it pushes the rest of its row to the right.
    std::printf("%-19s  %-19s  %-12s  %-12s  %s\n", "START", "END", "FROM", "PATCH", "RESULT");
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        std::printf("%-19s  %-19s  %-12s  %-12s  %s\n", it->start.c_str(), it->end.c_str(),
                    it->from_version.empty() ? "-" : it->from_version.c_str(),
                    it->patch_version.empty() ? "-" : it->patch_version.c_str(), ResultText(*it).c_str());
    // A failed update among the runs does not change the status, which speaks only of the listing.
    return kExitOk;
}

}  // namespace vexa_update
