#include "tools/vexa-update/settings_preview.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "corelib/fd.h"
#include "tools/vexa-update/migration_names.h"
#include "tools/vexa-update/private_run.h"
#include "tools/vexa-update/report_read.h"
#include "updater/migration/update_config.h"
#include "updater/version_check.h"

namespace vexa_update {

namespace {

constexpr const char *kDiff = "/usr/bin/diff";

// Entries of an upper layer below `g_root` (nftw gives no context pointer).
std::vector<std::pair<std::string, struct stat>> *g_found = nullptr;
size_t g_root_length = 0;

int Collect(const char *path, const struct stat *st, int type, struct FTW *) {
    if (type == FTW_D || type == FTW_DP) return 0;
    const std::string rel = std::string(path).substr(g_root_length);
    if (!rel.empty()) g_found->emplace_back(rel, *st);
    return 0;
}

// "diff -u" of two files under the given labels; "" when they are the same.
std::string UnifiedDiff(const std::string &a, const std::string &b, const std::string &label_a,
                        const std::string &label_b) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return "";
    vlibc::UniqueFd read_end(pipefd[0]), write_end(pipefd[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return "";
    if (pid == 0) {
        ::dup2(write_end.get(), STDOUT_FILENO);
        // The lower layers are named through /proc/self/fd of this process: diff must
        // inherit those descriptors to reach them.
        for (const std::string *path : {&a, &b}) {
            static constexpr const char kFd[] = "/proc/self/fd/";
            if (path->rfind(kFd, 0) == 0)
                (void)::fcntl(std::atoi(path->c_str() + sizeof kFd - 1), F_SETFD, 0);
        }
        const char *argv[] = {kDiff,           "-u",      "--label", label_a.c_str(), "--label",
                              label_b.c_str(), a.c_str(), b.c_str(), nullptr};
        ::execv(kDiff, const_cast<char *const *>(argv));
        ::_exit(2);
    }
    write_end.reset();
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = vlibc::ReadRetry(read_end.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    int status = 0;
    (void)vlibc::WaitPidRetry(pid, &status, 0);
    return out;
}

// What a file of the settings holds at one moment: its bytes, or nullopt when it is not there.
using FileState = std::optional<std::string>;

FileState ReadState(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    bool missing = false;
    if (!ReadWholeFile(path.c_str(), &text, &missing)) return std::nullopt;
    return text;
}

// An entry of an upper layer: what the migrations copied up, made or removed (a whiteout).
struct UpperEntry {
    std::string path;   // as the system sees it
    std::string lower;  // the same file in the lower layer
    struct stat st;     // of the upper entry
};

std::vector<UpperEntry> UpperEntries(const std::vector<PrivateLayer> &layers) {
    std::vector<UpperEntry> entries;
    for (const PrivateLayer &layer : layers) {
        std::vector<std::pair<std::string, struct stat>> found;
        g_found = &found;
        g_root_length = layer.upper.size();
        (void)::nftw(layer.upper.c_str(), Collect, 16, FTW_PHYS);
        g_found = nullptr;
        for (const auto &[rel, st] : found)
            entries.push_back({(layer.dir == "/" ? "" : layer.dir) + rel, layer.lower + rel, st});
    }
    return entries;
}

// Every file the migrations have touched so far, by its path: what it holds now and what
// the lower layer holds (a whiteout, or a file that is not there, reads as nullopt).
struct Touch {
    FileState now, lower;
};
std::map<std::string, Touch> Touched(const std::vector<PrivateLayer> &layers) {
    std::map<std::string, Touch> touched;
    for (const UpperEntry &e : UpperEntries(layers))
        touched[e.path] = {ReadState(e.path), ReadState(e.lower)};
    return touched;
}

// A file for diff to read `text` from: an anonymous one, named through /proc/self/fd.
struct TextFile {
    vlibc::UniqueFd fd;
    std::string path;
};
bool MakeTextFile(const std::string &text, TextFile *file) {
    file->fd.reset(::memfd_create("before", MFD_CLOEXEC));
    if (!file->fd) return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file->fd.get(), text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    file->path = "/proc/self/fd/" + std::to_string(file->fd.get());
    return true;
}

// Runs the rows of the main table one at a time, as the update's walk runs them (the
// same dispatcher, given one row each time), and after each the diff of what that row's
// action changed, under the action's name.
nlohmann::json RunByAction(const std::vector<PrivateLayer> &layers) {
    nlohmann::json by_action = nlohmann::json::array();
    std::map<std::string, FileState> last;  // each touched file as the previous rows left it
    static constexpr UPDT_CONFIG_ENTRY kEnd = {0, nullptr, 0};
    const std::span<const UPDT_CONFIG_ENTRY> table = UpdateConfigMainTable();
    for (size_t i = 0; i < table.size() && table[i].action != nullptr; ++i) {
        const UPDT_CONFIG_ENTRY one[] = {table[i], kEnd};
        const UPDT_CONFIG_ENTRY none[] = {kEnd};
        // The update ignores the migrations' result (they only log): so does the preview.
        (void)UpdateConfigByEventWith(kRunningVersionFile, "all", 0, {one, none});
        std::string diff;
        for (const auto &[path, touch] : Touched(layers)) {
            const auto it = last.find(path);
            const FileState before = it != last.end() ? it->second : touch.lower;
            const FileState &now = touch.now;
            last[path] = now;
            if (before == now) continue;
            TextFile old_text;
            if (before && !MakeTextFile(*before, &old_text)) continue;
            diff += UnifiedDiff(before ? old_text.path : "/dev/null", now ? path : "/dev/null", "a" + path,
                                "b" + path);
        }
        if (diff.empty()) continue;
        const char *name = MigrationActionName(table[i].action);
        by_action.push_back({{"action", name ? name : "action " + std::to_string(i)}, {"diff", diff}});
    }
    return by_action;
}

std::string Run(const std::string &patch_dir, const std::vector<PrivateLayer> &layers) {
    nlohmann::json result = {{"changes", nlohmann::json::array()}, {"diff", ""}};
    if (::chdir(patch_dir.c_str()) != 0)
        return nlohmann::json({{"error", "cannot change into " + patch_dir}}).dump();
    result["by_action"] = RunByAction(layers);

    std::vector<std::pair<std::string, nlohmann::json>> changes;
    std::string diff_text;
    for (const UpperEntry &entry : UpperEntries(layers)) {
        const std::string &path = entry.path, &lower = entry.lower;
        const struct stat &st = entry.st;
        struct stat lst;
        const bool existed = ::lstat(lower.c_str(), &lst) == 0 && !S_ISDIR(lst.st_mode);
        const bool whiteout = S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0);
        std::string text;
        if (whiteout) {
            if (!existed) continue;
            text = UnifiedDiff(lower, "/dev/null", "a" + path, "b" + path);
            changes.push_back({path, {{"path", path}, {"state", "removed"}, {"after", nullptr}}});
        } else if (S_ISREG(st.st_mode)) {
            text = UnifiedDiff(existed ? lower : "/dev/null", path, "a" + path, "b" + path);
            if (existed && text.empty()) continue;  // copied up for its owner or mode only
            std::string after;
            bool missing = false;
            (void)ReadWholeFile(path.c_str(), &after, &missing);
            changes.push_back(
                {path, {{"path", path}, {"state", existed ? "changed" : "added"}, {"after", after}}});
        } else {
            continue;
        }
        diff_text += text;
    }
    std::sort(changes.begin(), changes.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &c : changes) result["changes"].push_back(c.second);
    result["diff"] = diff_text;
    return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool PreviewMigrations(const std::string &patch_dir, std::vector<SettingsChange> *changes, std::string *diff,
                       std::vector<ActionDiff> *by_action, std::string *error) {
    changes->clear();
    diff->clear();
    by_action->clear();
    std::string text;
    if (!RunPrivately(
            kSettingsFolders, [&](const std::vector<PrivateLayer> &layers) { return Run(patch_dir, layers); },
            &text, error, true))
        return false;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || j.contains("error")) {
        *error = j.is_discarded() ? "no result from the migrations" : j["error"].get<std::string>();
        return false;
    }
    for (const nlohmann::json &c : j["changes"]) {
        SettingsChange sc{c["path"], c["state"], std::nullopt};
        if (c["after"].is_string()) sc.after = c["after"].get<std::string>();
        changes->push_back(sc);
    }
    *diff = j["diff"];
    for (const nlohmann::json &a : j["by_action"]) by_action->push_back({a["action"], a["diff"]});
    return true;
}

}  // namespace vexa_update
