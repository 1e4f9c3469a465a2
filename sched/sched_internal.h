// Helpers shared by the scheduler's modules. Internal to the scheduler library.
#pragma once

#include <cstddef>

#include "corelib/err.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "sched/sched_task.h"

// The invalid-argument line and code: "<module>:<line> Invaild Argument (<what>)=[0]".
#define SCHED_BAD_ARG(what)                                  \
    do {                                                     \
        VLOG_ERR("Invaild Argument (%s)=[%d]\n", (what), 0); \
        VLIBC_SET_ERR(vlibc::kErrBadParam);                  \
    } while (0)

// The last-error record as "[0x%04X %s:%d]" for a log line (valid until the end of the
// full expression).
#define SCHED_ERR VLIBCErrFormat().c_str()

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

// Copies `text` into a field of `size` bytes, cut to size - 1.
void CopyField(char *field, size_t size, const char *text);

// Appends the list `add` after the last record of *head.
void ListAppend(VEXA_SCHED_TASK **head, VEXA_SCHED_TASK *add);

}  // namespace vexa_sched

namespace vexa_sched {

// Runs `cmd` through the shell, waits, and reports a run status of sched_backend.h with its
// comment ("%d" into at most 4 bytes of `comment`, empty for statuses 3 and 4).
void RunCommand(const char *cmd, int *status, char *comment, int comment_size);

}  // namespace vexa_sched
