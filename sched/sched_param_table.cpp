// The parameter table: store keys, defaults and conversions of the task record's fields.
#include "sched/sched_param_table.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sched/sched_internal.h"

namespace vexa_sched {

namespace {

// Expands to two initialisers, the byte offset and the size of a field, so a table row can reach
// its field without naming it again.
#define FIELD(f) offsetof(VEXA_SCHED_TASK, f), sizeof(VEXA_SCHED_TASK::f)

struct EnumEntry {
    int32_t value;
    const char *name;
};
// Serves both directions: loading looks up the value by name, formatting the name by value. A type
// missing here can be neither loaded nor written.
constexpr EnumEntry kTypeNames[] = {
    {VEXA_SCHED_TYPE_ONCE, "once"},     {VEXA_SCHED_TYPE_DAILY, "daily"},
    {VEXA_SCHED_TYPE_WEEKLY, "weekly"}, {VEXA_SCHED_TYPE_MONTHLY, "monthly"},
    {VEXA_SCHED_TYPE_YEARLY, "yearly"},
};
// Names are matched with strcmp, so the mixed case of "NotExisted" has to be kept in stored text.
constexpr EnumEntry kStateNames[] = {
    {VEXA_SCHED_STATE_DISABLED, "disabled"},
    {VEXA_SCHED_STATE_ENABLED, "enabled"},
    {VEXA_SCHED_STATE_NOT_EXISTED, "NotExisted"},
};

// Returns a pointer to a string literal, which stays valid for the whole run, or null for a value
// outside the table.
template <size_t N>
const char *NameOf(const EnumEntry (&table)[N], int32_t value) {
    for (const EnumEntry &e : table)
        if (e.value == value) return e.name;
    return nullptr;
}

// On an unknown name *value is not touched, so the caller must check the result before using it.
template <size_t N>
bool ValueOf(const EnumEntry (&table)[N], const char *name, int32_t *value) {
    for (const EnumEntry &e : table) {
        if (std::strcmp(e.name, name) == 0) {
            *value = e.value;
            return true;
        }
    }
    return false;
}

// The row's offset is in bytes, hence the cast to char * before adding. The result is text only
// for a Conv::kText row; nothing here checks that.
char *TextField(VEXA_SCHED_TASK *task, const ParamRow &row) {
    return reinterpret_cast<char *>(task) + row.offset;
}
const char *TextField(const VEXA_SCHED_TASK *task, const ParamRow &row) {
    return reinterpret_cast<const char *>(task) + row.offset;
}
// Also used for the state and type rows, so those fields must stay 32 bits wide like the plain
// signed ones.
int32_t *SignedField(VEXA_SCHED_TASK *task, const ParamRow &row) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(task) + row.offset);
}
int32_t SignedValue(const VEXA_SCHED_TASK *task, const ParamRow &row) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(task) + row.offset, sizeof v);
    return v;
}
uint32_t UnsignedValue(const VEXA_SCHED_TASK *task, const ParamRow &row) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(task) + row.offset, sizeof v);
    return v;
}

// Signed values are read like atol: base 10, whatever follows the number is ignored
// ("3x" -> 3). Unsigned values must be a number and nothing else ("3x" is refused).
bool ParseUnsigned(const char *text, uint32_t *out) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul leaves end at the first character it did not use: for "3x" that is the x, so the
    // text is refused. Empty text ends at once on the terminator and yields 0.
    if (end == nullptr || *end != '\0') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// A row's position is the index taken by VEXASchedParamKey and VEXASchedParamFormat, so moving a
// row renumbers it. A new record field needs a row whose conversion matches its C type, because
// the accessors trust the row. For required rows FillTaskFromHash does not use the default.
const ParamRow kParamTable[kParamCount] = {
    {"id", true, true, "-1", Conv::kSigned, FIELD(id)},
    {"backend", false, false, "-1", Conv::kSigned, FIELD(backend)},
    {"can edit owner", true, false, "1", Conv::kSigned, FIELD(can_edit_owner)},
    {"can edit name", true, false, "1", Conv::kSigned, FIELD(can_edit_name)},
    {"listable", true, false, "1", Conv::kSigned, FIELD(listable)},
    {"can run from ui", true, false, "1", Conv::kSigned, FIELD(can_run_from_ui)},
    {"can delete from ui", true, false, "1", Conv::kSigned, FIELD(can_delete_from_ui)},
    {"can edit from ui", true, false, "1", Conv::kSigned, FIELD(can_edit_from_ui)},
    {"can run app same time", true, false, "1", Conv::kSigned, FIELD(can_run_app_same_time)},
    {"can run task same time", true, false, "0", Conv::kSigned, FIELD(can_run_task_same_time)},
    {"simple edit form", true, false, "0", Conv::kSigned, FIELD(simple_edit_form)},
    {"owner", true, false, "0", Conv::kUnsigned, FIELD(owner)},
    {"start year", true, false, "2012", Conv::kUnsigned, FIELD(start_year)},
    {"start month", true, false, "1", Conv::kUnsigned, FIELD(start_month)},
    {"start day", true, false, "1", Conv::kUnsigned, FIELD(start_day)},
    {"run hour", true, true, "0", Conv::kUnsigned, FIELD(run_hour)},
    {"run min", true, true, "0", Conv::kUnsigned, FIELD(run_min)},
    {"repeat hour", true, false, "0", Conv::kUnsigned, FIELD(repeat_hour)},
    {"last work hour", true, false, "0", Conv::kUnsigned, FIELD(last_work_hour)},
    {"name", true, true, "", Conv::kText, FIELD(name)},
    {"edit form", true, false, "", Conv::kText, FIELD(edit_form)},
    {"edit dialog", true, false, "VEXA.WUI.TaskScheduler.EditDialog", Conv::kText, FIELD(edit_dialog)},
    {"app", true, true, "", Conv::kText, FIELD(app)},
    {"app name", true, true, "", Conv::kText, FIELD(app_name)},
    {"app args", true, false, "", Conv::kText, FIELD(app_args)},
    {"action", true, true, "", Conv::kText, FIELD(action)},
    {"week", true, false, "1111111", Conv::kText, FIELD(week)},
    {"cmd", true, true, "", Conv::kText, FIELD(cmd)},
    {"next trigger time", false, false, "", Conv::kText, FIELD(next_trigger_time)},
    {"state", true, true, "enabled", Conv::kEnumState, FIELD(state)},
    {"type", true, true, "daily", Conv::kEnumType, FIELD(type)},
};

#undef FIELD

// Matching is exact and case-sensitive; a null key and an unknown key both give -1.
int ParamIndex(const char *key) {
    if (key == nullptr) return -1;
    for (int i = 0; i < kParamCount; ++i)
        if (std::strcmp(kParamTable[i].key, key) == 0) return i;
    return -1;
}

const ParamRow *ParamRowOf(const char *key) {
    const int i = ParamIndex(key);
    return i < 0 ? nullptr : &kParamTable[i];
}

// Walks the table in order and converts one hash value per stored row. It stops at the first
// missing required key or malformed unsigned value; the rows before it have already been written,
// so after -1 the task may be partly filled.
int FillTaskFromHash(VEXA_SCHED_TASK *task, const VLIBSzHash *hash, const char *module) {
    for (int i = 0; i < kParamCount; ++i) {
        const ParamRow &row = kParamTable[i];
        // Fields of rows that are not stored keep whatever the task held before the call.
        if (!row.stored) continue;
        const char *value = VLIBCSzHashGetValue(hash, row.key);
        if (value == nullptr) {
            if (row.required) {
                // Code and log line carry the caller's module name, which arrives as a parameter,
                // so the macros that expect kModule do not fit here.
                VLIBCErrSet(vlibc::kErrNotFound, module, __LINE__);
                syslog(LOG_ERR, "%s:%d Get hash value failed. key:[%s]. %s", module, __LINE__, row.key,
                       VLIBCErrFormat().c_str());
                return -1;
            }
            // A default takes the same path as stored text: a missing "start year" is parsed from
            // "2012", and a missing "week" is copied as "1111111".
            value = row.default_value;
        }
        switch (row.conv) {
            case Conv::kEnumState:
            case Conv::kEnumType: {
                // A name the enumeration does not know leaves the field as it was.
                int32_t v;
                const bool known = row.conv == Conv::kEnumState ? ValueOf(kStateNames, value, &v)
                                                                : ValueOf(kTypeNames, value, &v);
                // v is set only when the name was found, so the write depends on known.
                if (known) *SignedField(task, row) = v;
                break;
            }
            case Conv::kSigned:
                *SignedField(task, row) = static_cast<int32_t>(std::strtol(value, nullptr, 10));
                break;
            case Conv::kUnsigned: {
                uint32_t v;
                // One bad number fails the whole load, unlike an unknown enumeration name, which
                // is passed over.
                if (!ParseUnsigned(value, &v)) {
                    VLIBCErrSet(vlibc::kErrBadFormat, module, __LINE__);
                    syslog(LOG_ERR, "%s:%d parm_table[%d].fnFromHashStr failed.", module, __LINE__, i);
                    return -1;
                }
                std::memcpy(reinterpret_cast<char *>(task) + row.offset, &v, sizeof v);
                break;
            }
            case Conv::kText:
                CopyField(TextField(task, row), row.size, value);
                break;
        }
    }
    return 0;
}

// The value of a row as the store writes it; false for an enumeration value without a
// name (nothing is written for it).
bool FormatRow(const VEXA_SCHED_TASK *task, int index, char *buf, size_t size) {
    // Text too long for the buffer is cut and still reported as true, because snprintf returns the
    // length it wanted: "daily" in 4 bytes gives "dai".
    const ParamRow &row = kParamTable[index];
    switch (row.conv) {
        case Conv::kEnumState:
        case Conv::kEnumType: {
            const int32_t v = SignedValue(task, row);
            const char *name = row.conv == Conv::kEnumState ? NameOf(kStateNames, v) : NameOf(kTypeNames, v);
            // buf is left untouched in this case, so a caller must not read it after false.
            if (name == nullptr) return false;
            std::snprintf(buf, size, "%s", name);
            return true;
        }
        case Conv::kSigned:
            return std::snprintf(buf, size, "%ld", static_cast<long>(SignedValue(task, row))) >= 0;
        case Conv::kUnsigned:
            return std::snprintf(buf, size, "%lu", static_cast<unsigned long>(UnsignedValue(task, row))) >= 0;
        case Conv::kText:
            std::snprintf(buf, size, "%s", TextField(task, row));
            return true;
    }
    return false;
}

// Compares the field of `row` in two records: <0, 0, >0.
int CompareRow(const VEXA_SCHED_TASK *a, const VEXA_SCHED_TASK *b, int index) {
    // Enumerations are ordered by their numeric value, not by name, and texts by strcmp, so upper
    // case sorts before lower case in ASCII.
    const ParamRow &row = kParamTable[index];
    switch (row.conv) {
        case Conv::kSigned:
        case Conv::kEnumState:
        case Conv::kEnumType: {
            const int32_t x = SignedValue(a, row), y = SignedValue(b, row);
            // Compared rather than subtracted, because the difference of two int32_t values can
            // overflow.
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case Conv::kUnsigned: {
            const uint32_t x = UnsignedValue(a, row), y = UnsignedValue(b, row);
            // A subtraction would wrap here: 0 - 1 is 4294967295, not a negative number.
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case Conv::kText:
            return std::strcmp(TextField(a, row), TextField(b, row));
    }
    return 0;
}

}  // namespace vexa_sched

// Null for a value without a name, so the result needs a check before it is printed.
const char *VEXASchedTypeName(int32_t type) { return vexa_sched::NameOf(vexa_sched::kTypeNames, type); }
const char *VEXASchedStateName(int32_t state) { return vexa_sched::NameOf(vexa_sched::kStateNames, state); }

int VEXASchedParamCount() { return vexa_sched::kParamCount; }

// Together with VEXASchedParamCount this lets a caller walk the keys from 0, which is "id",
// without access to the table.
const char *VEXASchedParamKey(int index) {
    if (index < 0 || index >= vexa_sched::kParamCount) return nullptr;
    return vexa_sched::kParamTable[index].key;
}

bool VEXASchedParamFormat(const VEXA_SCHED_TASK *task, int index, char *buf, int size) {
    // The size is tested while still signed; a negative one cast to size_t would become a huge
    // limit for snprintf.
    if (task == nullptr || buf == nullptr || size <= 0 || index < 0 || index >= vexa_sched::kParamCount)
        return false;
    return vexa_sched::FormatRow(task, index, buf, static_cast<size_t>(size));
}
