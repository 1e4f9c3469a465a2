// Field setters of a task: the task first, the value second. Each returns 0, or -1 with
// code 0x0D00 when the task (or a text value) is null.
// - Numbers are stored as given, without a range test.
// - Flags and the state store 1 when the value is 1 and 0 otherwise (so the state setter
//   selects disabled or enabled only).
// - Texts are cut to the field's size - 1.
// - The type has one setter per type, without a value.
#pragma once

#include "sched/sched_task.h"

int VEXASchedTaskSetBackend(VEXA_SCHED_TASK *task, long value);
int VEXASchedTaskSetId(VEXA_SCHED_TASK *task, long value);
int VEXASchedTaskSetOwner(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetStartYear(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetStartMonth(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetStartDay(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetRunHour(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetRunMin(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetRepeatHour(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetLastWorkHour(VEXA_SCHED_TASK *task, unsigned value);
int VEXASchedTaskSetSimpleEditForm(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetListable(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanEditName(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanEditOwner(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanRunAppSameTime(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanRunTaskSameTime(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanRunFromUi(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanDeleteFromUi(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetCanEditFromUi(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetState(VEXA_SCHED_TASK *task, int value);
int VEXASchedTaskSetName(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetNextTriggerTime(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetWeek(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetEditDialog(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetEditForm(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetApp(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetAppName(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetAppArgs(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetAction(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetCmd(VEXA_SCHED_TASK *task, const char *value);
int VEXASchedTaskSetTypeOnce(VEXA_SCHED_TASK *task);
int VEXASchedTaskSetTypeDaily(VEXA_SCHED_TASK *task);
int VEXASchedTaskSetTypeWeekly(VEXA_SCHED_TASK *task);
int VEXASchedTaskSetTypeMonthly(VEXA_SCHED_TASK *task);
int VEXASchedTaskSetTypeYearly(VEXA_SCHED_TASK *task);
