// The task store of the "vexaschedule" backend and its one writer.
//
// Task store: the sectioned file "/tmp/scheduled_tasks", one section per task named by its
// id in decimal, one "key=value" line per stored field (keys of the parameter table,
// sched_param_table.h). The command is kept in Base64 (platform/encoding_base64.h); newlines
// of other values are stored as spaces (sched_task_hash.h). "/usr/vexa/etc/scheduled_tasks"
// is the persistent copy, rewritten first on every change; tasks are read only from
// "/tmp/scheduled_tasks".
//   [7]
//   id=7
//   name=Nightly backup
//   cmd=L3Vzci9iaW4vYmFja3VwIC1h
//   state=enabled
//   type=weekly
//   ...
#pragma once

#include "sched/sched_task.h"

inline constexpr const char *kVexaSchedStorePath = "/tmp/scheduled_tasks";
inline constexpr const char *kVexaSchedStoreCopyPath = "/usr/vexa/etc/scheduled_tasks";
inline constexpr const char *kVexaSchedStoreWorkPrefix = "/tmp/scheduled_tasks.tmp";
// The resource lock (corelib/file_lock_resource.h) held while the store is rewritten.
inline constexpr const char *kVexaSchedStoreLockName = "lock_scheduled_tasks";
inline constexpr int kVexaSchedStoreLockWaitSec = 10;

// Writes the section of task `id` (a null task removes it) into the store and its
// persistent copy. Returns 1 written, 0 nothing to do (removal of a missing section), -1
// (also for a store that is a symbolic link, which is left as it is). Failures are logged
// and leave a code in the last-error record.
int VEXASchedStoreWrite(long id, const VEXA_SCHED_TASK *task);
