// A task record as a string hash and back, keyed by the store keys of the parameter table
// (sched_param_table.h): what a store section holds.
//   FromHash takes missing optional keys from the table's defaults (a missing required key
//   fails) and decodes "cmd" from Base64.
//   ToHash writes every stored key, "cmd" in Base64 and every newline as a space;
//   *hash may be replaced as it grows.
// 0 or -1; every failure is logged and leaves a code in the last-error record.
#pragma once

#include "corelib/sz_hash.h"
#include "sched/sched_task.h"

int VEXASchedTaskFromHash(VEXA_SCHED_TASK *task, const VLIBSzHash *hash);
int VEXASchedTaskToHash(VLIBSzHash **hash, const VEXA_SCHED_TASK *task);
