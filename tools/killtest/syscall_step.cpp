#include "tools/killtest/syscall_step.h"

#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <utility>

#include "tools/killtest/syscall_targets.h"

namespace killtest {

namespace {

// What a target's write starts from and which files it changes.
struct Target {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> before;  // nullopt: absent
    std::vector<std::string> changed;
    // Whether the write done again on the complete new files gives them unchanged (an
    // append or a new task would add a second one).
    bool repeatable = true;
};

constexpr const char *kCrontab =
    "SHELL=/bin/sh\n"
    "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n"
    "0\t3\t*\t*\t*\troot\t/usr/vexa/bin/vexa_smartctl --daily\n";

std::string Flat() {
    std::string text = "# settings\n";
    for (int i = 0; i < 10; ++i) text += "key0" + std::to_string(i) + "=value-" + std::to_string(i) + "\n";
    return text;
}

std::string StoreSection(long id) {
    const std::string n = std::to_string(id);
    return "[" + n + "]\nid=" + n + "\nname=Task " + n +
           "\nrun hour=1\nrun min=0\napp=\napp name=\naction=\ncmd=dHJ1ZQ==\nstate=enabled\ntype=daily\n";
}

std::vector<Target> Targets() {
    const std::string flat = Flat();
    const std::string shares =
        "[share1]\npath=/volume1/share1\ncomment=first\n"
        "[share2]\npath=/volume1/share2\ncomment=files\nbrowseable=yes\n"
        "[share3]\npath=/volume1/share3\n";
    const std::string ntp =
        "driftfile /var/lib/ntp/ntp.drift\nserver pool.ntp.org iburst\nrestrict 127.0.0.1\n";
    const std::string store = StoreSection(1) + StoreSection(2);
    const std::vector<std::string> task_files{"/tmp/scheduled_tasks", "/usr/vexa/etc/scheduled_tasks"};
    std::vector<Target> t;
    for (const char *name : {"flat-set", "flat-keys", "flat-remove"})
        t.push_back({name, {{kFlatPath, flat}}, {kFlatPath}});
    for (const char *name : {"section-set", "section-value", "section-remove", "section-add"})
        t.push_back({name, {{kSectionPath, shares}}, {kSectionPath}});
    t.push_back({"line-set", {{kLinePath, ntp}}, {kLinePath}});
    t.push_back({"line-add", {{kLinePath, ntp}}, {kLinePath}, false});
    t.push_back({"replace-text", {{kReplacePath, kReplaceOldText}}, {kReplacePath}});
    t.push_back({"replace-contents", {{kReplacePath, kReplaceOldText}}, {kReplacePath}});
    t.push_back({"power-sched",
                 {{"/etc/power_sched.conf", "[Power On schedule]\n20842270\n[Power Off schedule]\n"}},
                 {"/etc/power_sched.conf"}});
    t.push_back({"task-create",
                 {{task_files[0], store}, {task_files[1], store}, {"/etc/crontab", kCrontab}},
                 {task_files[0], task_files[1], "/etc/crontab"},
                 false});
    t.push_back({"task-edit",
                 {{task_files[0], store}, {task_files[1], store}, {"/etc/crontab", kCrontab}},
                 {task_files[0], task_files[1], "/etc/crontab"}});
    t.push_back({"task-remove", {{task_files[0], store}, {task_files[1], store}}, task_files});
    for (const char *name : {"schedule-set", "schedule-new", "schedule-remove"})
        t.push_back({name, {{"/etc/crontab", kCrontab}}, {"/etc/crontab"}});
    t.push_back({"progress", {{"/tmp/update.progress", "A:100:      "}}, {"/tmp/update.progress"}});
    t.push_back({"progress-first", {{"/tmp/update.progress", std::nullopt}}, {"/tmp/update.progress"}});
    return t;
}

// Removes a file, or a folder with everything in it.
bool RemoveTree(const std::string &path) {
    return ::nftw(
               path.c_str(),
               [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
               FTW_DEPTH | FTW_PHYS) == 0;
}

std::string Dir(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string Base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The kinds of names a kill may leave, and which are harmless: nothing reads them and no
// later write is disturbed by them (checked by the write done again).
//   "crontab.Ab3xZ9" beside /etc/crontab: a rewrite's temporary file, named just before
//     its rename;
//   "scheduled_tasks.tmp.4711" in /tmp: the task store's work copy of process 4711, and
//     "scheduled_tasks.tmp.4711.Ab3xZ9", the temporary file of a rewrite of that copy.
bool KnownStray(const std::string &dir, const std::string &name, const std::vector<std::string> &changed) {
    static const std::regex temp(R"(.+\.[A-Za-z0-9]{6})");
    static const std::regex work(R"(scheduled_tasks\.tmp\.[0-9]+)");
    static const std::regex work_temp(R"(scheduled_tasks\.tmp\.[0-9]+\.[A-Za-z0-9]{6})");
    if (dir == "/tmp" && (std::regex_match(name, work) || std::regex_match(name, work_temp))) return true;
    for (const std::string &c : changed)
        if (Dir(c) == dir && name.size() == Base(c).size() + 7 && name.starts_with(Base(c) + ".") &&
            std::regex_match(name, temp))
            return true;
    return false;
}

struct TraceCall {
    std::string name;
    int nth = 0;  // of its name in the writer's process, from 1
    std::string line;
};

// A traced call "name(args) = result" (without -f strace puts no pid in front).
const std::regex &TracedCall() {
    static const std::regex call(R"(^([a-z0-9_]+)\((.*)$)");
    return call;
}

// The lines of a trace.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The writer's calls after the begin mark. False when the mark is missing.
bool CallsAfterMark(const std::string &trace, std::vector<TraceCall> *calls, std::string *error) {
    std::map<std::string, int> counts;
    bool marked = false;
    for (const std::string &line : Lines(trace)) {
        std::smatch m;
        if (!std::regex_match(line, m, TracedCall())) continue;
        const int nth = ++counts[m[1]];
        if (!marked) {
            marked = line.find(kBeginMark) != std::string::npos;
            continue;
        }
        calls->push_back({m[1], nth, line});
    }
    if (!marked) *error = std::string("no begin mark ") + kBeginMark + " in the trace";
    return marked;
}

std::vector<std::string> StraceArgv(const std::string &target, const std::vector<std::string> &more) {
    // Only the writer's own calls: the children some writes start (the task plugins' listing
    // through a shell) are not part of the write and are not killed.
    std::vector<std::string> argv{"/usr/bin/strace", "-qq", "-e", "signal=none", "-o", kTracePath};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(kWriterPath);
    argv.push_back(target);
    return argv;
}

appliance::RunOptions Options(bool traced) {
    appliance::RunOptions options;
    options.board_shim = false;
    options.timeout_sec = 60;
    if (traced) {
        // LeakSanitizer cannot run under ptrace; the writer's runs without strace check leaks.
        std::string asan = "verify_asan_link_order=0:detect_leaks=0";
        if (const char *host = std::getenv("ASAN_OPTIONS")) asan = std::string(host) + ":" + asan;
        options.env = {"ASAN_OPTIONS=" + asan};
    }
    return options;
}

class Stepper {
public:
    Stepper(appliance::Appliance &app, const Target &target) : app_(app), t_(target) {
        dirs_.push_back("/tmp");  // where the resource locks live, made on first use
        for (const std::string &c : t_.changed) {
            if (std::find(dirs_.begin(), dirs_.end(), Dir(c)) == dirs_.end()) dirs_.push_back(Dir(c));
            keep_[Dir(c)].push_back(Base(c));
        }
    }

    bool Run(StepReport *report, std::string *error) {
        report->target = t_.name;
        report->files = t_.changed;
        report->write_again = t_.repeatable;
        if (!Reset(error)) return false;
        for (const std::string &dir : dirs_) {
            for (const std::string &name : killtest::Strays(app_.HostPath(dir), {}))
                keep_[dir].push_back(name);
            start_names_[dir] = keep_[dir];
        }
        for (const std::string &c : t_.changed) old_.push_back(ReadVersion(app_.HostPath(c)));

        // One complete write, traced: the calls to kill at and the new files.
        const appliance::RunResult full = app_.Run(StraceArgv(t_.name, {}), Options(true));
        if (!full.ok()) {
            *error = "the complete write failed: " + full.Describe();
            return false;
        }
        std::string trace;
        if (!app_.ReadFile(kTracePath, &trace)) {
            *error = std::string("no trace at ") + kTracePath;
            return false;
        }
        std::vector<TraceCall> calls;
        if (!CallsAfterMark(trace, &calls, error)) return false;
        report->calls = static_cast<int>(calls.size());
        for (const std::string &c : t_.changed) new_.push_back(ReadVersion(app_.HostPath(c)));
        for (const std::string &dir : dirs_)  // e.g. a lock file made on first use
            for (const std::string &name : killtest::Strays(app_.HostPath(dir), keep_[dir]))
                keep_[dir].push_back(name);
        for (size_t i = 0; i < old_.size(); ++i)
            if (old_[i] == new_[i])
                report->faults.push_back("the complete write left " + t_.changed[i] + " unchanged");

        for (const TraceCall &call : calls) {
            if (!Reset(error)) return false;
            Point point;
            if (!Kill(call, &point, report)) continue;
            Judge(&point, report);
            if (t_.repeatable) WriteAgain(&point, report);
            report->points.push_back(std::move(point));
            app_.ClearCaptures();
        }
        return Reset(error);
    }

private:
    // Puts the files back as the write starts from and removes everything else made in
    // their directories since (what kills left, lock files and folders made on first use),
    // so that every run makes the same calls.
    bool Reset(std::string *error) {
        for (const auto &[path, text] : t_.before) {
            const std::string host = app_.HostPath(path);
            if (text) {
                // A rename may have left another file: start from a new one each time.
                (void)::unlink(host.c_str());
                if (!app_.WriteFile(path, *text)) {
                    *error = "cannot write " + path;
                    return false;
                }
            } else if (::unlink(host.c_str()) != 0 && errno != ENOENT) {
                *error = "cannot remove " + path;
                return false;
            }
        }
        for (const auto &[dir, names] : start_names_)
            for (const std::string &name : killtest::Strays(app_.HostPath(dir), names))
                if (!RemoveTree(app_.HostPath(dir + "/" + name))) {
                    *error = "cannot remove " + dir + "/" + name;
                    return false;
                }
        return true;
    }

    // Kills the writer at `call`; false (with a fault) when the kill did not come there.
    bool Kill(const TraceCall &call, Point *point, StepReport *report) {
        const std::string n = std::to_string(call.nth);
        const appliance::RunResult r = app_.Run(
            StraceArgv(t_.name,
                       {"-e", "trace=" + call.name, "-e", "inject=" + call.name + ":signal=KILL:when=" + n}),
            Options(true));
        point->call = call.line.substr(0, 120);
        if (r.signal != SIGKILL) {
            report->faults.push_back("no kill at " + point->call + " (" + r.Describe() + ")");
            return false;
        }
        // The trace shows only calls of that name: the killed one is the Nth and last, and
        // has no result ("rename(\"a\", \"b\") = ?").
        std::string trace;
        (void)app_.ReadFile(kTracePath, &trace);
        std::vector<std::string> lines;
        for (const std::string &line : Lines(trace)) {
            std::smatch m;
            if (std::regex_match(line, m, TracedCall()) && m[1] == call.name) lines.push_back(line);
        }
        if (static_cast<int>(lines.size()) != call.nth || !lines.back().ends_with("= ?")) {
            report->faults.push_back("the kill meant for " + point->call + " came elsewhere (" +
                                     std::to_string(lines.size()) + " calls of that name traced)");
            return false;
        }
        return true;
    }

    void Judge(Point *point, StepReport *report) {
        for (size_t i = 0; i < t_.changed.size(); ++i) {
            const Left left = killtest::Judge(ReadVersion(app_.HostPath(t_.changed[i])), old_[i], new_[i]);
            point->files.push_back(left);
            if (left == Left::kPartial)
                report->faults.push_back("kill at " + point->call + " left " + t_.changed[i] + " partial");
        }
        for (const std::string &dir : dirs_) {
            for (const std::string &name : killtest::Strays(app_.HostPath(dir), keep_[dir])) {
                point->strays.push_back(dir + "/" + name);
                if (!KnownStray(dir, name, t_.changed))
                    report->faults.push_back("kill at " + point->call + " left " + dir + "/" + name);
            }
        }
    }

    // The write done again from what the kill left must give the complete new files.
    void WriteAgain(Point *point, StepReport *report) {
        const appliance::RunResult r = app_.Run({kWriterPath, t_.name}, Options(false));
        point->next_write_ok = r.ok();
        for (size_t i = 0; i < t_.changed.size(); ++i)
            point->next_write_ok =
                point->next_write_ok && ReadVersion(app_.HostPath(t_.changed[i])) == new_[i];
        for (const std::string &stray : point->strays)
            point->strays_kept = point->strays_kept || ::access(app_.HostPath(stray).c_str(), F_OK) == 0;
        if (!point->next_write_ok)
            report->faults.push_back("after a kill at " + point->call + " the write done again " +
                                     (r.ok() ? "did not give the new files" : "failed: " + r.Describe()));
    }

    appliance::Appliance &app_;
    const Target &t_;
    std::vector<std::string> dirs_;
    std::map<std::string, std::vector<std::string>> start_names_;  // each directory as a write starts
    std::map<std::string, std::vector<std::string>> keep_;         // ... and what a complete write adds
    std::vector<FileVersion> old_, new_;
};

}  // namespace

std::vector<std::string> TargetNames() {
    std::vector<std::string> names;
    for (const Target &t : Targets()) names.push_back(t.name);
    return names;
}

std::map<std::string, int> StepReport::Outcomes() const {
    std::map<std::string, int> out;
    for (const Point &p : points) {
        std::string key;
        for (const Left l : p.files) key += std::string(key.empty() ? "" : ",") + LeftName(l);
        ++out[key];
    }
    return out;
}

int StepReport::KillsWithStrays() const {
    return static_cast<int>(
        std::count_if(points.begin(), points.end(), [](const Point &p) { return !p.strays.empty(); }));
}

appliance::Description StepDescription(const std::string &writer) {
    appliance::Description desc;
    for (const char *keep : {"/usr/vexa/etc/.keep", "/usr/vexa/bin/.keep", "/var/run/.keep", "/tmp/.keep",
                             "/etc/killtest/.keep", "/var/killtest/.keep"})
        desc.files.push_back(appliance::File(keep, ""));
    desc.files.push_back(appliance::HostFile(writer, kWriterPath, 0755));
    desc.boot.size_bytes = 2 * appliance::kMiB;
    desc.factory.size_bytes = 2 * appliance::kMiB;
    desc.system.size_bytes = 16 * appliance::kMiB;
    desc.volumes[0].size_bytes = 4 * appliance::kMiB;
    return desc;
}

bool StepTarget(appliance::Appliance &app, const std::string &target, StepReport *report,
                std::string *error) {
    static const std::vector<Target> targets = Targets();
    for (const Target &t : targets)
        if (t.name == target) return Stepper(app, t).Run(report, error);
    *error = "unknown target " + target;
    return false;
}

std::string FormatReport(const StepReport &report, bool each_point) {
    std::string out = report.target + ": " + std::to_string(report.calls) + " calls, " +
                      std::to_string(report.points.size()) + " kills;";
    const char *sep = " ";
    for (const auto &[files, count] : report.Outcomes()) {
        out += sep + files + " " + std::to_string(count);
        sep = ", ";
    }
    int kept = 0, cleaned = 0;
    for (const Point &p : report.points)
        if (!p.strays.empty()) (p.strays_kept ? kept : cleaned)++;
    out += "; kills leaving a stray " + std::to_string(report.KillsWithStrays());
    if (report.KillsWithStrays() > 0 && report.write_again)
        out +=
            " (left by the next write " + std::to_string(kept) + ", removed " + std::to_string(cleaned) + ")";
    if (!report.write_again) out += "; not written again (not repeatable)";
    out += "; faults " + std::to_string(report.faults.size()) + "\n";
    for (const std::string &f : report.faults) out += "  FAULT " + f + "\n";
    if (each_point) {
        for (const Point &p : report.points) {
            out += "  ";
            for (size_t i = 0; i < p.files.size(); ++i)
                out += std::string(i ? "," : "") + LeftName(p.files[i]);
            out += "  " + p.call;
            for (const std::string &s : p.strays) out += "  [stray " + s + "]";
            out += "\n";
        }
    }
    return out;
}

}  // namespace killtest
