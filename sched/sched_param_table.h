// The parameter table: the 31 store keys of a task record, with each key's default, whether
// the store holds it and must hold it, and how its field converts to and from text.
//   "run hour" <-> run_hour (unsigned, required, "0")   "state" <-> state ("enabled", ...)
//   "week" <-> week (text, optional, "1111111")         "next trigger time": never stored
#pragma once

#include <cstddef>
#include <cstdint>

#include "corelib/sz_hash.h"
#include "sched/sched_task.h"

// Names of the enumerations: "once" ... "yearly", "disabled", "enabled", "NotExisted";
// null for a value without a name.
const char *VEXASchedTypeName(int32_t type);
const char *VEXASchedStateName(int32_t state);

// The store keys in parameter-table order (31 of them), for printing a task key by key.
int VEXASchedParamCount();
const char *VEXASchedParamKey(int index);
// The value of row `index` of `task` as the store would write it ("cmd" as plain text,
// enumerations by name); false for an enumeration value without a name.
bool VEXASchedParamFormat(const VEXA_SCHED_TASK *task, int index, char *buf, int size);

// The table itself, for the scheduler's own modules.
namespace vexa_sched {

enum class Conv { kSigned, kUnsigned, kText, kEnumState, kEnumType };

// One row of the parameter table: a store key and the record field it maps to.
struct ParamRow {
    const char *key;
    bool stored;    // written to and read from the store at all
    bool required;  // reading fails when the key is missing
    const char *default_value;
    Conv conv;
    size_t offset;  // of the field in VEXA_SCHED_TASK
    size_t size;    // of a text field, terminator included
};

inline constexpr int kParamCount = 31;
extern const ParamRow kParamTable[kParamCount];

// The row of `key`, or -1.
int ParamIndex(const char *key);
const ParamRow *ParamRowOf(const char *key);

// Steps 2-3 of reading a record from a hash: every stored row from the hash or, when
// missing and optional, from the table's default; the command is copied as it is (no
// Base64). Failures are logged under `module`. 0 or -1.
int FillTaskFromHash(VEXA_SCHED_TASK *task, const VLIBSzHash *hash, const char *module);

// The value of row `index` as the store writes it (numbers "%ld"/"%lu", enumerations by
// name, texts as they are); false for an enumeration value without a name.
bool FormatRow(const VEXA_SCHED_TASK *task, int index, char *buf, size_t size);

// Compares the field of row `index` of two records with the row's comparison: signed for
// signed numbers and enumerations, unsigned, or byte-wise for texts. <0, 0 or >0.
int CompareRow(const VEXA_SCHED_TASK *a, const VEXA_SCHED_TASK *b, int index);

}  // namespace vexa_sched
