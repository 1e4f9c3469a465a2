// The settings changes of an update's migration step, made for real inside a private
// namespace (private_run.h) over throwaway layers of the folders the migrations write, and
// read back as a list of changed files and a unified diff. Nothing outside changes: the
// layers go with the child, and its own pid namespace keeps the cron daemon's hang-up and
// every other signal inside.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexa_update {

// The folders the migration actions and the scheduler write.
inline const std::vector<std::string> kSettingsFolders = {"/etc",       "/etc.defaults", "/usr/vexa",
                                                          "/usr/local", "/var",          "/tmp"};

struct SettingsChange {
    std::string path;
    std::string state;                 // "changed", "added" or "removed"
    std::optional<std::string> after;  // the new content (not for "removed")
};

// What one migration action changed: its name and the unified diff of its changes.
struct ActionDiff {
    std::string action;
    std::string diff;
};

// Runs the migrations the update runs (the dispatcher for "/etc.defaults/VERSION", stage
// "all", main table, given one row at a time in the table's order) with `patch_dir` as the
// current directory, and reports the files whose content they changed, in path order, a
// unified diff of them ("a/PATH" before, "b/PATH" after; made with /usr/bin/diff), and the
// same changes action by action, in the order they ran (actions that changed nothing left
// out). False with *error when that cannot be done.
bool PreviewMigrations(const std::string &patch_dir, std::vector<SettingsChange> *changes, std::string *diff,
                       std::vector<ActionDiff> *by_action, std::string *error);

}  // namespace vexa_update
