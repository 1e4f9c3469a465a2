// The field getters (vexaschedgetter.h).
#include "sched/include/vexaschedgetter.h"

#include "sched/sched_internal.h"

namespace {
static constexpr const char *kModule = "vexaschedgetter";
}  // namespace

// Expands to a return from the getter that uses it, so it must come before the first access to the
// task or the output, and the getter's parameter must be called "task". The task is tested first:
// when both are null, the task is the one reported. The other message is the argument's own
// spelling, "value" or "buf", so renaming a parameter changes the logged text.
#define SCHED_NEED(out)                                          \
    if (task == nullptr || (out) == nullptr) {                   \
        SCHED_BAD_ARG(task == nullptr ? "NULL != pTask" : #out); \
        return -1;                                               \
    }

// Tells which backend owns the task, for example -2 for "vexaschedule". Negative ids are normal
// here, so judge failure by the return value and not by the output.
int VEXASchedTaskGetBackend(long *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->backend;
    return 0;
}

// Can give -1 with a return of 0: that is the id of a task not stored yet, not an error.
int VEXASchedTaskGetId(long *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->id;
    return 0;
}

int VEXASchedTaskGetOwner(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->owner;
    return 0;
}

// The year is kept with the task only; crontab lines are built without it.
int VEXASchedTaskGetStartYear(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->start_year;
    return 0;
}

// Matters to the crontab line of once and yearly tasks; the other types put "*" in the month field
// whatever is stored here.
int VEXASchedTaskGetStartMonth(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->start_month;
    return 0;
}

// Used by once, yearly and monthly crontab lines, and ignored for daily and weekly ones.
int VEXASchedTaskGetStartDay(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->start_day;
    return 0;
}

// The first hour of the crontab's hour field, and the only one when the repeat is 0.
int VEXASchedTaskGetRunHour(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->run_hour;
    return 0;
}

int VEXASchedTaskGetRunMin(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->run_min;
    return 0;
}

// The step in hours between runs of one day, where 0 means a single run: 4 from run hour 8 gives
// 8, 12, 16 while the last work hour allows it.
int VEXASchedTaskGetRepeatHour(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->repeat_hour;
    return 0;
}

// Returned as stored, even when it lies before the run hour; only the building of the crontab line
// raises it to the run hour.
int VEXASchedTaskGetLastWorkHour(unsigned *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->last_work_hour;
    return 0;
}

// This and the flag getters after it hand out the stored number unchanged. It is the setters that
// reduce a flag to 0 or 1.
int VEXASchedTaskGetSimpleEditForm(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->simple_edit_form;
    return 0;
}

int VEXASchedTaskGetListable(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->listable;
    return 0;
}

int VEXASchedTaskGetCanEditName(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_edit_name;
    return 0;
}

int VEXASchedTaskGetCanEditOwner(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_edit_owner;
    return 0;
}

int VEXASchedTaskGetCanRunAppSameTime(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_run_app_same_time;
    return 0;
}

int VEXASchedTaskGetCanRunTaskSameTime(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_run_task_same_time;
    return 0;
}

int VEXASchedTaskGetCanRunFromUi(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_run_from_ui;
    return 0;
}

int VEXASchedTaskGetCanDeleteFromUi(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_delete_from_ui;
    return 0;
}

int VEXASchedTaskGetCanEditFromUi(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->can_edit_from_ui;
    return 0;
}

// Compare the result with VEXA_SCHED_STATE_ENABLED, the one state that gives a task a crontab
// line.
int VEXASchedTaskGetState(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->state;
    return 0;
}

// Gives the VEXA_SCHED_TYPE_ value that also picks the date fields of the crontab line. The
// predicates at the end of the file test the same field and need no output variable.
int VEXASchedTaskGetType(int *value, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(value);
    *value = task->type;
    return 0;
}

int VEXASchedTaskGetName(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    // The size is signed, and a negative one cast to size_t would turn into a huge length, so it
    // has to be refused before the copy. The other text getters repeat this test for the same
    // reason.
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->name);
    return 0;
}

int VEXASchedTaskGetNextTriggerTime(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->next_trigger_time);
    return 0;
}

// The text has one mark per day from Sunday on, '0' for off: "0111110" is Monday to Friday. A
// buffer under seven bytes loses the last days.
int VEXASchedTaskGetWeek(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->week);
    return 0;
}

int VEXASchedTaskGetEditDialog(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->edit_dialog);
    return 0;
}

int VEXASchedTaskGetEditForm(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->edit_form);
    return 0;
}

int VEXASchedTaskGetApp(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->app);
    return 0;
}

int VEXASchedTaskGetAppName(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->app_name);
    return 0;
}

int VEXASchedTaskGetAppArgs(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->app_args);
    return 0;
}

int VEXASchedTaskGetAction(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->action);
    return 0;
}

// This is the task's own command text. The crontab line doesn't contain it, but calls the task
// runner with the id.
int VEXASchedTaskGetCmd(char *buf, int size, const VEXA_SCHED_TASK *task) {
    SCHED_NEED(buf);
    if (size <= 0) {
        SCHED_BAD_ARG("0 < cbBuf");
        return -1;
    }
    vexa_sched::CopyField(buf, static_cast<size_t>(size), task->cmd);
    return 0;
}

// Looks at the id alone, so a task stops being new as soon as any other id is set, whether or not
// it was stored.
int VEXASchedTaskIsNew(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->id == -1 ? 1 : 0;
}

// Like the other predicates it has three results, and -1 for a null task is true in a plain
// condition. Compare with 1 where the task may be null.
int VEXASchedTaskIsOnce(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->type == VEXA_SCHED_TYPE_ONCE ? 1 : 0;
}

int VEXASchedTaskIsDaily(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->type == VEXA_SCHED_TYPE_DAILY ? 1 : 0;
}

int VEXASchedTaskIsWeekly(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->type == VEXA_SCHED_TYPE_WEEKLY ? 1 : 0;
}

// For such a task only the start day counts as a date; month and weekdays become "*".
int VEXASchedTaskIsMonthly(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->type == VEXA_SCHED_TYPE_MONTHLY ? 1 : 0;
}

int VEXASchedTaskIsYearly(const VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    return task->type == VEXA_SCHED_TYPE_YEARLY ? 1 : 0;
}
