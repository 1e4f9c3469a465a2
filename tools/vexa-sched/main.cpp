// vexa-sched: lists, shows, times and runs the appliance's scheduled tasks.
//
//   vexa-sched list                 every task of every backend, by id:
//                                   id<TAB>backend<TAB>state<TAB>next trigger<TAB>name
//   vexa-sched get ID               the task's fields as key=value, store key names
//   vexa-sched next ID [--now "YYYY-MM-DD HH:MM"]
//                                   the next trigger time after that local time (default now)
//   vexa-sched run ID               runs the task now; prints its run status and comment,
//                                   and on stderr what a status other than success means
//   vexa-sched COMMAND --help       the usage on stdout
//
// list, get and next take --json anywhere on the line: the same as one JSON document
// (list: an array of objects with the columns above; get: an object of the fields, store
// key names; next: {"id", "next_trigger_time"}).
//
// Exit status: 0 success; 1 the task does not exist or cannot be read (one line on
// stderr); 2 usage error (the reason and the usage on stderr); 3 the task ran and did not
// succeed (status other than 3).
#include <getopt.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "corelib/err.h"
#include "sched/sched_backend.h"
#include "sched/sched_date.h"
#include "sched/sched_param_table.h"
#include "sched/sched_task.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTaskFailed = 3;

constexpr const char *kUsage =
    "usage: vexa-sched list\n"
    "       vexa-sched get ID\n"
    "       vexa-sched next ID [--now \"YYYY-MM-DD HH:MM\"]\n"
    "       vexa-sched run ID\n"
    "list, get and next print JSON with --json.\n";

int Usage(const char *why) {
    if (why != nullptr) std::fprintf(stderr, "vexa-sched: %s\n", why);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Whether --json was given (list, get and next).
bool g_json = false;

void PrintJson(const nlohmann::json &value) {
    std::puts(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

int Fail(const std::string &why) {
    std::fprintf(stderr, "vexa-sched: %s\n", why.c_str());
    return kExitFailure;
}

struct TaskFree {
    void operator()(VEXA_SCHED_TASK *t) const { std::free(t); }
};
using Task = std::unique_ptr<VEXA_SCHED_TASK, TaskFree>;

// A task id: a decimal number, nothing else ("7", "70620730").
bool ParseId(const char *text, long *id) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    *id = v;
    return true;
}

// "YYYY-MM-DD HH:MM" in local time.
bool ParseLocalTime(const char *text, time_t *out) {
    struct tm tm {};
    char tail = '\0';
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tail) != 5)
        return false;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59)
        return false;
    const struct tm asked = tm;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    *out = std::mktime(&tm);
    // mktime carries a day past the month's end into the next month (February 30th would
    // be March 2nd) and a time in a clock change's gap to another hour: neither exists.
    return *out != static_cast<time_t>(-1) && tm.tm_year + 1900 == asked.tm_year &&
           tm.tm_mon + 1 == asked.tm_mon && tm.tm_mday == asked.tm_mday && tm.tm_hour == asked.tm_hour &&
           tm.tm_min == asked.tm_min;
}

// Finds task `id` in the backends the way the library does, telling a task that is not
// there (1 with *found false) from one that cannot be read (0).
bool FindTask(long id, VEXA_SCHED_TASK *task, bool *found, VEXA_SCHED_BACKEND **owner) {
    *found = false;
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendIn(i);
        if ((b->owns_id != nullptr && !b->owns_id(id)) || b->get_by_id == nullptr) continue;
        std::memset(task, 0, sizeof *task);
        const int r = b->get_by_id(id, task);
        if (r < 0) return false;
        if (r == 1) {
            *found = true;
            *owner = b;
            return true;
        }
    }
    return true;
}

// Loads task `id` for a subcommand; an exit status other than 0 when it cannot.
int LoadTask(const char *arg, Task *task, VEXA_SCHED_BACKEND **owner) {
    long id = 0;
    if (!ParseId(arg, &id)) return Usage("ID must be a task id (a decimal number)");
    task->reset(static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK))));
    if (!*task) return Fail("out of memory");
    bool found = false;
    if (!FindTask(id, task->get(), &found, owner))
        return Fail("task " + std::to_string(id) + " cannot be read " + VLIBCErrFormat() +
                    " (see the system log)");
    if (!found) return Fail("task " + std::to_string(id) + " does not exist");
    return 0;
}

const char *BackendName(long id) {
    const VEXA_SCHED_BACKEND *b = VEXASchedBackendFind(id);
    return b != nullptr ? b->name : "?";
}

int List() {
    VEXA_SCHED_TASK *all = nullptr;
    for (int i = 0; i < VEXASchedBackendCount(); ++i) {
        VEXA_SCHED_BACKEND *b = VEXASchedBackendIn(i);
        if (b->list == nullptr) continue;
        if (b->list(&all, nullptr) < 0) {
            VEXASchedTaskListFree(&all);
            return Fail(std::string("the tasks of ") + b->name + " cannot be read " + VLIBCErrFormat() +
                        " (see the system log)");
        }
    }
    if (VEXASchedTaskListSort(&all, "id", 1) != 0) {
        VEXASchedTaskListFree(&all);
        return Fail("cannot sort the tasks");
    }
    nlohmann::json rows = nlohmann::json::array();
    for (const VEXA_SCHED_TASK *t = all; t != nullptr; t = t->next) {
        const char *state = VEXASchedStateName(t->state);
        if (g_json) {
            rows.push_back({{"id", t->id},
                            {"backend", BackendName(t->backend)},
                            {"state", state ? state : "?"},
                            {"next_trigger_time", t->next_trigger_time},
                            {"name", t->name}});
            continue;
        }
        std::printf("%d\t%s\t%s\t%s\t%s\n", t->id, BackendName(t->backend), state ? state : "?",
                    t->next_trigger_time, t->name);
    }
    VEXASchedTaskListFree(&all);
    if (g_json) PrintJson(rows);
    return 0;
}

int Get(const char *arg) {
    Task task;
    VEXA_SCHED_BACKEND *owner = nullptr;
    if (const int rc = LoadTask(arg, &task, &owner); rc != 0) return rc;
    static char value[kVexaSchedCmdSize];
    nlohmann::json fields = nlohmann::json::object();
    for (int i = 0; i < VEXASchedParamCount(); ++i) {
        if (!VEXASchedParamFormat(task.get(), i, value, sizeof value)) {
            // An enumeration value without a name: show the number.
            const char *key = VEXASchedParamKey(i);
            const int number = std::strcmp(key, "state") == 0 ? task->state : task->type;
            if (g_json)
                fields[key] = number;
            else
                std::printf("%s=%d\n", key, number);
            continue;
        }
        if (g_json)
            fields[VEXASchedParamKey(i)] = value;
        else
            std::printf("%s=%s\n", VEXASchedParamKey(i), value);
    }
    if (g_json) PrintJson(fields);
    return 0;
}

int Next(int argc, char **argv) {
    static const option kOptions[] = {{"now", required_argument, nullptr, 'n'}, {nullptr, 0, nullptr, 0}};
    const char *now_text = nullptr;
    optind = 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        if (c != 'n') return Usage("unknown option or missing value");
        now_text = optarg;
    }
    if (argc - optind != 1) return Usage("next takes one ID");
    if (now_text != nullptr) {
        time_t now = 0;
        if (!ParseLocalTime(now_text, &now))
            return Usage("--now must be \"YYYY-MM-DD HH:MM\", a local time that exists");
        VEXASchedDateSetClock(&now);
    }
    Task task;
    VEXA_SCHED_BACKEND *owner = nullptr;
    if (const int rc = LoadTask(argv[optind], &task, &owner); rc != 0) return rc;
    if (g_json)
        PrintJson({{"id", task->id}, {"next_trigger_time", task->next_trigger_time}});
    else
        std::printf("%s\n", task->next_trigger_time);
    return 0;
}

// The run statuses of the backends.
constexpr int kRunSucceeded = 3;
constexpr int kRunNoShell = 4;
constexpr int kRunSignalled = 6;
constexpr int kRunExitStatus = 7;

// What a run status other than success means, with its comment.
std::string RunStatusMeaning(int status, const char *comment) {
    switch (status) {
        case kRunNoShell:
            return "did not run: the shell could not be started";
        case kRunSignalled:
            return std::string("was ended by signal ") + comment;
        case kRunExitStatus: {
            std::string what = std::string("failed: its command ended with exit status ") + comment;
            if (std::strcmp(comment, "127") == 0) what += " (command not found)";
            if (std::strcmp(comment, "126") == 0) what += " (command not executable)";
            return what;
        }
        default:
            return "ended with run status " + std::to_string(status);
    }
}

int Run(const char *arg) {
    Task task;
    VEXA_SCHED_BACKEND *owner = nullptr;
    if (const int rc = LoadTask(arg, &task, &owner); rc != 0) return rc;
    if (owner->run == nullptr) return Fail(std::string("backend ") + owner->name + " cannot run tasks");
    int status = 0;
    char comment[8] = "";
    if (owner->run(task.get(), &status, comment, sizeof comment) != 0)
        return Fail("task " + std::to_string(task->id) + " could not be run " + VLIBCErrFormat());
    std::printf("status=%d\ncomment=%s\n", status, comment);
    if (status == kRunSucceeded) return 0;
    std::fprintf(stderr, "vexa-sched: task %d %s\n", task->id, RunStatusMeaning(status, comment).c_str());
    return kExitTaskFailed;
}

}  // namespace

int main(int argc, char **argv) {
    openlog("vexa-sched", LOG_PID, LOG_USER);
    if (argc < 2) return Usage("no command given");
    const std::string cmd = argv[1];
    // "vexa-sched --help", and "--help" (or -h) anywhere after a command.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // --json may stand anywhere after the command; it is taken out before the command's
    // own words are read.
    int kept = 2;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            g_json = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (g_json && cmd == "run") return Usage("run has no --json");
    if (VEXASchedBackendInit() != 0) return Fail("the scheduler cannot start " + VLIBCErrFormat());
    if (cmd == "list") return argc == 2 ? List() : Usage("list takes no arguments");
    if (cmd == "get") return argc == 3 ? Get(argv[2]) : Usage("get takes one ID");
    if (cmd == "run") return argc == 3 ? Run(argv[2]) : Usage("run takes one ID");
    if (cmd == "next") return Next(argc - 1, argv + 1);
    return Usage(("unknown command \"" + cmd + "\"").c_str());
}
