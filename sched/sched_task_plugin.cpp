/*
 * Hands a task change to the scheduler's plugins as named arguments. Prepare fills the record and
 * initialises the plugin session for an event, Run sets the arguments and performs the action for
 * one phase, and Release ends the session. The initialized flag links them: a failed Prepare
 * leaves it 0 in the record, and Run then refuses. The record holds only pointers to the task
 * records, so these must stay valid until the last Run.
 */
#include "sched/sched_task_plugin.h"

#include <cstdio>
#include <string>

#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "sched_task_plugin";

// Each value is formatted into 32 bytes, so longer values reach the plugin cut to 31.
constexpr size_t kValueSize = 32;

// A value that had to be cut still counts as success; false comes only from VEXAPluginSetArg.
template <typename... Args>
bool SetFormatted(VEXA_PLUGIN *plugin, const std::string &name, const char *format, Args... args) {
    char value[kValueSize];
    std::snprintf(value, sizeof value, format, args...);
    return VEXAPluginSetArg(plugin, name.c_str(), value) == 0;
}

// Stops at the first argument that cannot be set; those set before it are not taken back. The
// prefix "ORG_" with "STATE" gives ORG_STATE.
bool SetTaskVariables(VEXA_PLUGIN *p, const char *prefix, const VEXA_SCHED_TASK &t) {
    const std::string x = prefix;
    return SetFormatted(p, x + "TASK_ID", "%ld", static_cast<long>(t.id)) &&
           SetFormatted(p, x + "BACKEND", "%ld", static_cast<long>(t.backend)) &&
           SetFormatted(p, x + "OWNER", "%u", t.owner) && SetFormatted(p, x + "NAME", "%.31s", t.name) &&
           SetFormatted(p, x + "STATE", "%d", t.state) && SetFormatted(p, x + "TYPE", "%d", t.type) &&
           SetFormatted(p, x + "APP", "%.31s", t.app) && SetFormatted(p, x + "YEAR", "%u", t.start_year) &&
           SetFormatted(p, x + "MONTH", "%u", t.start_month) &&
           SetFormatted(p, x + "DAY", "%u", t.start_day) && SetFormatted(p, x + "HOUR", "%u", t.run_hour) &&
           SetFormatted(p, x + "MIN", "%u", t.run_min) &&
           SetFormatted(p, x + "REPEAT_HOUR", "%u", t.repeat_hour) &&
           SetFormatted(p, x + "LAST_WORK_HOUR", "%u", t.last_work_hour) &&
           SetFormatted(p, x + "WEEK", "%.31s", t.week);
}

}  // namespace

int VEXASchedTaskPluginPrepare(VEXA_SCHED_TASK_PLUGIN *rec, const char *event,
                               const VEXA_SCHED_TASK *org_task, const VEXA_SCHED_TASK *new_task) {
    if (rec == nullptr || event == nullptr || (org_task == nullptr && new_task == nullptr)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Bad parameters");
        // Cleared on refusal too, so that a later Run on this record returns -1 and does not act
        // on whatever the flag held before.
        if (rec != nullptr) rec->plugin.initialized = 0;
        return -1;
    }
    *rec = VEXA_SCHED_TASK_PLUGIN{};
    rec->result = 0;
    rec->org_task = org_task;
    rec->new_task = new_task;
    if (VEXAPluginInit("task_scheduler", event, &rec->plugin) != 0) {
        VLOG_ERR("Fail to do plugin init%s", VLIBCErrFormat().c_str());
        rec->plugin.initialized = 0;
        return -1;
    }
    return 0;
}

// Each call sets all arguments again from the record, so a result stored between two phases
// reaches the plugins of the later one.
int VEXASchedTaskPluginRun(int phase, VEXA_SCHED_TASK_PLUGIN *rec) {
    // This refusal neither logs nor sets an error code.
    if (rec == nullptr || !rec->plugin.initialized) return -1;
    if (rec->org_task == nullptr && rec->new_task == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (VEXAPluginSetArgInt(&rec->plugin, "RESULT", rec->result) != 0) return -1;
    if (rec->org_task != nullptr && !SetTaskVariables(&rec->plugin, "ORG_", *rec->org_task)) return -1;
    if (rec->new_task != nullptr && !SetTaskVariables(&rec->plugin, "NEW_", *rec->new_task)) return -1;
    return VEXAPluginAction(phase, &rec->plugin);
}

int VEXASchedTaskPluginRelease(VEXA_SCHED_TASK_PLUGIN *rec) {
    if (rec == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (VEXAPluginExit(&rec->plugin) != 0) {
        VLOG_ERR("Fail to do plugin exit%s", VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}
