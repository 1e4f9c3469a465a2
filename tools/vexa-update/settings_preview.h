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

// Runs the migrations the update runs (UpdateConfigByEvent for "/etc.defaults/VERSION",
// stage "all", main table) with `patch_dir` as the current directory, and reports the files
// whose content they changed, in path order, and a unified diff of them ("a/PATH" before,
// "b/PATH" after; made with /usr/bin/diff). False with *error when that cannot be done.
bool PreviewMigrations(const std::string &patch_dir, std::vector<SettingsChange> *changes, std::string *diff,
                       std::string *error);

}  // namespace vexa_update
