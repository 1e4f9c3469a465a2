// Field getters of a task: the output location first (for texts a buffer and its size),
// the task last. Each returns 0, or -1 with code 0x0D00 when the task or the output is null
// or the size is 0. Texts are cut to the buffer. The predicates return 1 or 0 (-1 for a null
// task).
#pragma once

#include "sched/sched_task.h"

int VEXASchedTaskGetBackend(long *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetId(long *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetOwner(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetStartYear(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetStartMonth(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetStartDay(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetRunHour(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetRunMin(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetRepeatHour(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetLastWorkHour(unsigned *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetSimpleEditForm(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetListable(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanEditName(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanEditOwner(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanRunAppSameTime(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanRunTaskSameTime(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanRunFromUi(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanDeleteFromUi(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCanEditFromUi(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetState(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetType(int *value, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetName(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetNextTriggerTime(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetWeek(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetEditDialog(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetEditForm(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetApp(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetAppName(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetAppArgs(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetAction(char *buf, int size, const VEXA_SCHED_TASK *task);
int VEXASchedTaskGetCmd(char *buf, int size, const VEXA_SCHED_TASK *task);

// 1 when the task has not been stored yet (id -1).
int VEXASchedTaskIsNew(const VEXA_SCHED_TASK *task);
int VEXASchedTaskIsOnce(const VEXA_SCHED_TASK *task);
int VEXASchedTaskIsDaily(const VEXA_SCHED_TASK *task);
int VEXASchedTaskIsWeekly(const VEXA_SCHED_TASK *task);
int VEXASchedTaskIsMonthly(const VEXA_SCHED_TASK *task);
int VEXASchedTaskIsYearly(const VEXA_SCHED_TASK *task);
