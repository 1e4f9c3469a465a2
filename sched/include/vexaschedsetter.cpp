// The field setters (vexaschedsetter.h).
#include "sched/include/vexaschedsetter.h"

#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "vexaschedsetter";
}  // namespace

// Returns from the setter that uses it, so it has to stand before the first write to the task.
// Unlike the getters' macro it tests only the task; the text setters check their value themselves,
// after it.
#define SCHED_NEED_TASK()               \
    if (task == nullptr) {              \
        SCHED_BAD_ARG("NULL != pTask"); \
        return -1;                      \
    }

int VEXASchedTaskSetBackend(VEXA_SCHED_TASK *task, long value) {
    SCHED_NEED_TASK();
    // The field has 32 bits while long may have 64, so the value must fit an int32_t: 4294967298
    // would be stored as 2.
    task->backend = static_cast<int32_t>(value);
    return 0;
}

// An id of -1 makes the task count as new. VEXASchedNextFreeId finds an unused id for a task about
// to be stored; no check for duplicates is made here.
int VEXASchedTaskSetId(VEXA_SCHED_TASK *task, long value) {
    SCHED_NEED_TASK();
    task->id = static_cast<int32_t>(value);
    return 0;
}

int VEXASchedTaskSetOwner(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->owner = value;
    return 0;
}

int VEXASchedTaskSetStartYear(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->start_year = value;
    return 0;
}

// Months, days, hours and minutes are stored without a range check and reach the crontab line as
// they are, so the caller must pass values that cron accepts.
int VEXASchedTaskSetStartMonth(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->start_month = value;
    return 0;
}

int VEXASchedTaskSetStartDay(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->start_day = value;
    return 0;
}

// Expected to be 0-23. The hour list stops below 24, so a larger hour is written alone and without
// its repeats.
int VEXASchedTaskSetRunHour(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->run_hour = value;
    return 0;
}

int VEXASchedTaskSetRunMin(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->run_min = value;
    return 0;
}

// Pass 0 for one run a day. Any other value takes effect together with the last work hour: run
// hour 9 and repeat 3 give "9,12,15" up to 17, but just "9" up to 11.
int VEXASchedTaskSetRepeatHour(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->repeat_hour = value;
    return 0;
}

// The bound is inclusive: run hour 8, repeat 4 and last work hour 16 still run at 16.
int VEXASchedTaskSetLastWorkHour(VEXA_SCHED_TASK *task, unsigned value) {
    SCHED_NEED_TASK();
    task->last_work_hour = value;
    return 0;
}

// Only exactly 1 switches a flag on; 2 or -1 is stored as 0, unlike the usual C notion of true. So
// the -1 of a failed call, passed on by mistake, leaves the flag off. The flag setters below
// follow the same rule.
int VEXASchedTaskSetSimpleEditForm(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->simple_edit_form = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetListable(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->listable = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanEditName(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_edit_name = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanEditOwner(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_edit_owner = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanRunAppSameTime(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_run_app_same_time = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanRunTaskSameTime(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_run_task_same_time = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanRunFromUi(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_run_from_ui = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanDeleteFromUi(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_delete_from_ui = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetCanEditFromUi(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->can_edit_from_ui = value == 1 ? 1 : 0;
    return 0;
}

// Changes only the caller's struct. The crontab is built from the store's tasks, so a line appears
// or goes only after the change is stored and VEXASchedCrontabSync has run.
int VEXASchedTaskSetState(VEXA_SCHED_TASK *task, int value) {
    SCHED_NEED_TASK();
    task->state = value == 1 ? 1 : 0;
    return 0;
}

int VEXASchedTaskSetName(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    // A null text is refused and the old one stays, while an empty text is accepted. The same
    // holds for each text setter.
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    // The limit comes from sizeof, which works because the field is an array inside the struct;
    // with a pointer field it would give the size of the pointer.
    vexa_sched::CopyField(task->name, sizeof task->name, value);
    return 0;
}

int VEXASchedTaskSetNextTriggerTime(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->next_trigger_time, sizeof task->next_trigger_time, value);
    return 0;
}

// Expects seven marks, Sunday first, '0' for off: "1000001" is the weekend. The text isn't
// checked, and it affects the crontab line only when the type is weekly.
int VEXASchedTaskSetWeek(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->week, sizeof task->week, value);
    return 0;
}

int VEXASchedTaskSetEditDialog(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->edit_dialog, sizeof task->edit_dialog, value);
    return 0;
}

int VEXASchedTaskSetEditForm(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->edit_form, sizeof task->edit_form, value);
    return 0;
}

int VEXASchedTaskSetApp(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->app, sizeof task->app, value);
    return 0;
}

int VEXASchedTaskSetAppName(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->app_name, sizeof task->app_name, value);
    return 0;
}

int VEXASchedTaskSetAppArgs(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->app_args, sizeof task->app_args, value);
    return 0;
}

int VEXASchedTaskSetAction(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->action, sizeof task->action, value);
    return 0;
}

// A change here needs no new crontab line, since that line names only the task's id.
int VEXASchedTaskSetCmd(VEXA_SCHED_TASK *task, const char *value) {
    SCHED_NEED_TASK();
    if (value == nullptr) {
        SCHED_BAD_ARG("NULL != szValue");
        return -1;
    }
    vexa_sched::CopyField(task->cmd, sizeof task->cmd, value);
    return 0;
}

// The type setters write nothing but the type. Dates set earlier stay in the task, so start day
// and month must be set separately, in either order.
int VEXASchedTaskSetTypeOnce(VEXA_SCHED_TASK *task) {
    SCHED_NEED_TASK();
    task->type = VEXA_SCHED_TYPE_ONCE;
    return 0;
}

int VEXASchedTaskSetTypeDaily(VEXA_SCHED_TASK *task) {
    SCHED_NEED_TASK();
    task->type = VEXA_SCHED_TYPE_DAILY;
    return 0;
}

// The week marks must be set too, since they alone choose the days of a weekly line.
int VEXASchedTaskSetTypeWeekly(VEXA_SCHED_TASK *task) {
    SCHED_NEED_TASK();
    task->type = VEXA_SCHED_TYPE_WEEKLY;
    return 0;
}

int VEXASchedTaskSetTypeMonthly(VEXA_SCHED_TASK *task) {
    SCHED_NEED_TASK();
    task->type = VEXA_SCHED_TYPE_MONTHLY;
    return 0;
}

// Gives the same crontab line as a once task with the same start day, month and hours; only the
// stored type tells the two apart.
int VEXASchedTaskSetTypeYearly(VEXA_SCHED_TASK *task) {
    SCHED_NEED_TASK();
    task->type = VEXA_SCHED_TYPE_YEARLY;
    return 0;
}
