// Scheduled tasks: the task record, its lists and the generic task operations.
//
// A task names what to run (a shell command line and the web-UI application it belongs to)
// and when (once, daily, weekly, monthly or yearly at given hours and minutes). Tasks are
// owned by backends (sched_backend.h): "vexaschedule" keeps general tasks in the task
// store (sched_store_write.h) and runs them from the system crontab; "vexaautopower"
// presents the power-on and power-off schedule as tasks. The record's fields and their
// store keys are listed in sched_param_table.h, its conversion to and from a string hash
// in sched_task_hash.h.
//
// Results: 0 success and -1 failure unless stated; every failure is logged at error priority
// and leaves a code in the last-error record (corelib/err.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum VEXA_SCHED_STATE : int32_t {
    VEXA_SCHED_STATE_DISABLED = 0,
    VEXA_SCHED_STATE_ENABLED = 1,
    VEXA_SCHED_STATE_NOT_EXISTED = 2,
};

enum VEXA_SCHED_TYPE : int32_t {
    VEXA_SCHED_TYPE_ONCE = 0,
    VEXA_SCHED_TYPE_DAILY = 1,
    VEXA_SCHED_TYPE_WEEKLY = 2,
    VEXA_SCHED_TYPE_MONTHLY = 3,
    VEXA_SCHED_TYPE_YEARLY = 4,
};

// Backend ids.
inline constexpr long kVexaSchedBackendSchedule = -2;   // "vexaschedule"
inline constexpr long kVexaSchedBackendAutoPower = -3;  // "vexaautopower"

// Field sizes, terminator included; longer texts are cut to size - 1 when set.
inline constexpr int kVexaSchedNameSize = 4096;
inline constexpr int kVexaSchedTextSize = 1024;
inline constexpr int kVexaSchedAppArgsSize = 4096;
inline constexpr int kVexaSchedWeekSize = 8;
inline constexpr int kVexaSchedCmdSize = 16384;

// One task. Allocate with VEXASchedTaskAlloc (zero-filled, then the defaults).
struct VEXA_SCHED_TASK {
    VEXA_SCHED_TASK *next;  // link of the lists the backends return
    int32_t backend;        // owning backend: -2 vexaschedule, -3 vexaautopower
    int32_t id;             // -1: not stored yet
    uint32_t owner;         // owner's user id
    char name[kVexaSchedNameSize];
    // "%04u-%02u-%02u %02u:%02u" or "N/A"; computed when a backend reads the task, never stored.
    char next_trigger_time[kVexaSchedTextSize];
    int32_t state;                  // VEXA_SCHED_STATE
    int32_t type;                   // VEXA_SCHED_TYPE
    char week[kVexaSchedWeekSize];  // Sunday..Saturday, '0' off, anything else on: "0111110"
    uint32_t start_year;            // start date, month 1-12
    uint32_t start_month;
    uint32_t start_day;
    uint32_t run_hour;  // first run of the day
    uint32_t run_min;
    uint32_t repeat_hour;     // hours between runs in a day; 0 = one run
    uint32_t last_work_hour;  // no repeat run starts after this hour
    char edit_dialog[kVexaSchedTextSize];
    char edit_form[kVexaSchedTextSize];
    int32_t simple_edit_form;  // web-UI capabilities and run policy, 0 or 1
    int32_t listable;
    int32_t can_edit_name;
    int32_t can_edit_owner;
    int32_t can_run_app_same_time;
    int32_t can_run_task_same_time;
    int32_t can_run_from_ui;
    int32_t can_delete_from_ui;
    int32_t can_edit_from_ui;
    char app[kVexaSchedTextSize];       // web-UI application id
    char app_name[kVexaSchedTextSize];  // display name, often a string key "#backup:app_name#"
    char app_args[kVexaSchedAppArgsSize];
    char action[kVexaSchedTextSize];
    char cmd[kVexaSchedCmdSize];  // shell command line
};

// The week string of a task from a weekday mask: character k (0 = Sunday ... 6 = Saturday)
// is '1' when `weekdays` has the bit value 2 to the power k, else '0'; then a NUL.
//   0x2a (Monday, Wednesday, Friday) -> "0101010";  127 -> "1111111";  0 -> "0000000"
inline void VEXASchedWeekFromMask(int weekdays, char (&week)[kVexaSchedWeekSize]) {
    for (int k = 0; k < 7; ++k) week[k] = (weekdays & (1 << k)) != 0 ? '1' : '0';
    week[7] = '\0';
}

// A zero-filled task of backend -2 with its defaults (VEXASchedTaskGetDefault); null on failure.
VEXA_SCHED_TASK *VEXASchedTaskAlloc();
int VEXASchedTaskFree(VEXA_SCHED_TASK *task);

// id -1: the defaults; otherwise the stored task (VEXASchedTaskGetById). id < -1 refused.
int VEXASchedTaskLoad(long id, VEXA_SCHED_TASK *task);
// id -1: create (the task then carries its new id); otherwise edit.
int VEXASchedTaskSave(VEXA_SCHED_TASK *task);
// Creates the task through the backend named by its backend field, which assigns the id.
int VEXASchedTaskCreate(VEXA_SCHED_TASK *task);
// Stores the changed task under its id, with the "task_edit" plugins run around it.
int VEXASchedTaskEdit(VEXA_SCHED_TASK *task);
// Fills the task with the defaults of the backend named by its backend field; the backend
// field, the link and the next trigger time stay as they were.
int VEXASchedTaskGetDefault(VEXA_SCHED_TASK *task);
// Finds the task of any backend; 0 found, -1 not found (0x2000) or error.
int VEXASchedTaskGetById(long id, VEXA_SCHED_TASK *task);

// Frees every record of the list and clears *head.
void VEXASchedTaskListFree(VEXA_SCHED_TASK **head);
// Sorts the list by the field of store key `key` (one of the 31 keys of the parameter
// table) with the row's comparison (numbers by value, texts byte-wise). Ascending when
// `ascending` is 1, equal records keeping their order; otherwise that order reversed.
int VEXASchedTaskListSort(VEXA_SCHED_TASK **head, const char *key, int ascending);

namespace vexa_sched {
// Owns a task for the length of a scope and frees it on every path:
//   vexa_sched::TaskPtr task(VEXASchedTaskAlloc());
//   if (!task || VEXASchedTaskLoad(id, task.get()) != 0) return -1;
struct TaskFree {
    void operator()(VEXA_SCHED_TASK *task) const { (void)VEXASchedTaskFree(task); }  // fails only for null
};
using TaskPtr = std::unique_ptr<VEXA_SCHED_TASK, TaskFree>;

// Appends the list `add` after the last record of *head (for the backends' list operations).
void ListAppend(VEXA_SCHED_TASK **head, VEXA_SCHED_TASK *add);

// Copies `text` into a text field of `size` bytes, cut to size - 1.
void CopyField(char *field, size_t size, const char *text);
}  // namespace vexa_sched
