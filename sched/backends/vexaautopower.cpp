// The "vexaautopower" backend: power schedule entries as tasks.
#include "sched/backends/vexaautopower.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corelib/file_line.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/schedule.h"
#include "sched/sched_date.h"
#include "sched/sched_internal.h"
#include "sched/sched_param_table.h"

namespace {

static constexpr const char *kModule = "vexaautopower";
// Limits the wait for the power schedule file in StoreStep; the crontab lock in Sync has a wait of
// its own.
constexpr int kLockWaitSec = 10;

// Reads one side of the schedule into `entries`, which must have room for kPowerSchedMaxEntries.
// Returns the number read, or the reader's negative result after logging it.
int ReadSide(int poweroff, VEXA_POWER_SCHED_ENTRY *entries) {
    const int n = VEXAAutoPowerConfGet(poweroff, kPowerSchedMaxEntries, entries);
    if (n < 0) VLOG_ERR("Get auto poweron conf failed. %s", VLIBCErrFormat().c_str());
    return n;
}

// Fills in what an entry determines but not the id or the name. GetById and List run GetDefault
// and set both before calling this, so fields left alone here keep their defaults.
int TaskFromEntry(const VEXA_POWER_SCHED_ENTRY &e, int poweroff, VEXA_SCHED_TASK *t) {
    t->state = e.enabled == 1 ? VEXA_SCHED_STATE_ENABLED : VEXA_SCHED_STATE_DISABLED;
    VEXASchedWeekFromMask(e.weekdays, t->week);
    // 127 is all seven day bits (1+2+4+8+16+32+64), hence daily. Any other mask is weekly, such as
    // 62 for Monday to Friday.
    t->type = e.weekdays == 127 ? VEXA_SCHED_TYPE_DAILY : VEXA_SCHED_TYPE_WEEKLY;
    t->run_hour = e.hour;
    t->run_min = e.minute;
    // An entry has a single time a day, so there is no repeat and the last hour equals the first.
    t->repeat_hour = 0;
    t->last_work_hour = e.hour;
    t->listable = 1;
    t->can_edit_name = 0;
    t->can_edit_owner = 0;
    t->can_run_app_same_time = 1;
    t->can_run_task_same_time = 1;
    // Run starts a command only for power-off, so only that side can be run by hand.
    t->can_run_from_ui = poweroff ? 1 : 0;
    vexa_sched::CopyField(t->app, sizeof t->app, "VEXA.WUI.TaskScheduler.AutoPower");
    // Create compares this text with "poweron" and "poweroff" to find the side, so the spelling
    // must stay the same in both places.
    std::snprintf(t->app_args, sizeof t->app_args, "power%s", poweroff ? "off" : "on");
    vexa_sched::CopyField(t->app_name, sizeof t->app_name, "#schedule:power_on_off#");
    vexa_sched::CopyField(t->action, sizeof t->action,
                          poweroff ? "#schedule:power_off#" : "#schedule:power_on#");
    t->backend = static_cast<int32_t>(kVexaSchedBackendAutoPower);
    // The call gets nothing but the task, so the state, days and times have to be filled in before
    // it.
    if (VEXASchedTaskNextTrigger(t) != 0) {
        VLOG_ERR("Failed to obtain next trigger time. id:[%ld]. %s", static_cast<long>(t->id),
                 VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

// The entry a task describes. A time the board cannot hold (hour above 23, minute above
// 59) is refused: the file would keep it cut to other bits.
bool EntryFromTask(const VEXA_SCHED_TASK *t, VEXA_POWER_SCHED_ENTRY *e) {
    if (t == nullptr || t->run_hour > 23 || t->run_min > 59) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return false;
    }
    e->enabled = t->state == VEXA_SCHED_STATE_ENABLED ? 1 : 0;
    e->weekdays = 0;
    // Character i sets bit i: "0111110" gives 2+4+8+16+32 = 62. Every character other than '0'
    // turns its day on.
    for (int i = 0; i < 7; ++i)
        if (t->week[i] != '0') e->weekdays |= static_cast<uint8_t>(1 << i);
    e->hour = static_cast<uint8_t>(t->run_hour);
    e->minute = static_cast<uint8_t>(t->run_min);
    return true;
}

int GetDefault(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Alloc hash failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    // The id -1 stands for "no entry yet"; GetById and List replace it, and the name, with those
    // of a real entry.
    const std::pair<const char *, const char *> values[] = {
        {"id", "-1"},       {"name", "Power"},   {"run hour", "0"},
        {"run min", "0"},   {"start year", "0"}, {"start month", "0"},
        {"start day", "0"}, {"app", ""},         {"app name", "#schedule:power_on_off#"},
        {"action", ""},     {"cmd", ""},         {"state", "enabled"},
        {"type", "daily"},
    };
    for (const auto &[key, value] : values) {
        if (VLIBCSzHashSetValue(hash.addr(), key, value) < 0) {
            VLOG_ERR("Set hash value failed. key:[%s], val:[%s]. %s", key, value, VLIBCErrFormat().c_str());
            return -1;
        }
    }
    return vexa_sched::FillTaskFromHash(task, hash.get(), kModule);
}

// Judges by the number alone without reading the file, so the answer is also 1 for an id whose
// entry is gone.
int OwnsId(long id) {
    int poweroff = 0;
    return VEXASchedAutoPowerIdSide(id, &poweroff) ? 1 : 0;
}

// Returns 1 when found, 0 when the id is not of this backend or has no entry, and -1 on failure.
int GetById(long id, VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    task->backend = static_cast<int32_t>(kVexaSchedBackendAutoPower);
    int poweroff = 0;
    if (!VEXASchedAutoPowerIdSide(id, &poweroff)) return 0;
    VEXA_POWER_SCHED_ENTRY entries[kPowerSchedMaxEntries];
    const int n = ReadSide(poweroff, entries);
    if (n < 0) return -1;
    // Ids are not stored, so each entry's id is worked out again and compared. The first match
    // wins, and an entry that has no id ends the search with -1.
    for (int i = 0; i < n; ++i) {
        long entry_id = 0;
        if (!VEXASchedAutoPowerId(entries[i], poweroff, &entry_id)) {
            VLOG_ERR("transform power schedule to id failed. ");
            return -1;
        }
        if (entry_id != id) continue;
        if (GetDefault(task) != 0) {
            VLOG_ERR("Get default failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        // `i` is the entry's position on its side, so the number in the name shifts when an
        // earlier entry is deleted.
        std::snprintf(task->name, sizeof task->name, "Power%s %d", poweroff ? "off" : "on", i);
        task->id = static_cast<int32_t>(id);
        if (TaskFromEntry(entries[i], poweroff, task) != 0) {
            VLOG_ERR("Get task from Power schedule failed. id:[%ld]", id);
            return -1;
        }
        return 1;
    }
    return 0;
}

// Collects the tasks of both sides on a list of its own and passes it on only at the end, so a
// failure halfway adds nothing to the caller's list. Returns the number of tasks kept.
int List(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter) {
    if (head == nullptr) {
        SCHED_BAD_ARG("NULL != ppHead");
        return -1;
    }
    VEXA_SCHED_TASK *found = nullptr;  // in reverse order of discovery
    int kept = 0;
    const auto fail = [&found] {
        VEXASchedTaskListFree(&found);
        return -1;
    };
    // Power-on entries come first, then power-off. As each task goes to the front, `found` ends up
    // starting with the last power-off entry kept.
    for (int poweroff = 0; poweroff <= 1; ++poweroff) {
        VEXA_POWER_SCHED_ENTRY entries[kPowerSchedMaxEntries];
        const int n = ReadSide(poweroff, entries);
        if (n < 0) return fail();
        for (int i = 0; i < n; ++i) {
            auto *task = static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)));
            if (task == nullptr) {
                VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
                VLOG_ERR("malloc VEXA_SCHED_TASK failed.");
                return fail();
            }
            task->next = found;
            found = task;  // owned by the list from here on, freed with it on failure
            if (GetDefault(task) != 0) {
                VLOG_ERR("Get default failed. %s", VLIBCErrFormat().c_str());
                return fail();
            }
            std::snprintf(task->name, sizeof task->name, "Power%s task %d", poweroff ? "Off" : "On", i);
            long id = 0;
            if (!VEXASchedAutoPowerId(entries[i], poweroff, &id)) {
                VLOG_ERR("vexaautopower_get_from_psched failed.");
                return fail();
            }
            task->id = static_cast<int32_t>(id);
            if (TaskFromEntry(entries[i], poweroff, task) != 0) {
                VLOG_ERR("Get task from Power schedule failed. ");
                return fail();
            }
            // The filter sees a complete task, with id and next trigger time. A refused task is
            // still the front of the list, so it is unlinked before it is freed.
            if (filter != nullptr && !filter(task)) {
                found = task->next;
                std::free(task);
                continue;
            }
            ++kept;
        }
    }
    // With nothing kept, `found` is null again, as every refused task was taken off.
    if (kept > 0) vexa_sched::ListAppend(head, found);
    return kept;
}

// Writes (task given) or removes (null) the entry of `id`. 1 changed, 0 nothing to do, -1.
int StoreStep(long id, const VEXA_SCHED_TASK *task) {
    int poweroff = 0;
    // An id of another backend is "nothing to do", decided before the lock is taken.
    if (!VEXASchedAutoPowerIdSide(id, &poweroff)) return 0;
    // Read, change and write back under the file's lock, so that two changes at once both stay.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kPowerSchedLockName, kLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("lock power schedule failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    VEXA_POWER_SCHED_ENTRY entries[kPowerSchedMaxEntries];
    int n = ReadSide(poweroff, entries);
    if (n < 0) return -1;
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i) {
        long entry_id = 0;
        if (!VEXASchedAutoPowerId(entries[i], poweroff, &entry_id)) {
            VLOG_ERR("wired id in power schedule [%ld] ", entry_id);
            // Unlike in List, an entry without an id does not stop the work; it stays in the array
            // and goes back with the write.
            continue;
        }
        if (entry_id == id) at = i;
    }
    if (task == nullptr) {
        // Deleting an entry that is already gone leaves the file unwritten.
        if (at < 0) return 0;
        // Closes the gap and keeps the order: with n = 3 and at = 0, entries 1 and 2 move to 0 and
        // 1, and n becomes 2.
        for (int i = at; i + 1 < n; ++i) entries[i] = entries[i + 1];
        --n;
    } else {
        VEXA_POWER_SCHED_ENTRY e;
        if (!EntryFromTask(task, &e)) {
            VLOG_ERR("Convert to autopower schedule failed. ");
            return -1;
        }
        // A match is replaced in place, and no match means a new entry at the end. Creating an
        // entry identical to an existing one therefore overwrites it instead of doubling it, and
        // works on a full side too.
        if (at >= 0) {
            entries[at] = e;
        } else if (n < kPowerSchedMaxEntries) {
            entries[n++] = e;
        } else {
            // The board holds 100 times a side, and a reader takes no more.
            VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
            VLOG_ERR("Power schedule is full. num:[%d]", n);
            return -1;
        }
    }
    if (VEXAAutoPowerConfSet(poweroff, n, entries) < 0) {
        VLOG_ERR("VEXAAutoPowerConfSet failed. num:[%d] %s", n, VLIBCErrFormat().c_str());
        return -1;
    }
    return 1;
}

// Declared ahead because kStore takes its address before the definition.
int Sync();

// The power schedule file, and the board and crontab that follow it.
constexpr vexa_sched::BackendStore kStore{kModule, StoreStep, Sync};

// The id follows from the content, so the entry is built and checked first and the id worked out
// from it. The task gets the id before it is stored.
int Create(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    VEXA_POWER_SCHED_ENTRY e;
    if (!EntryFromTask(task, &e)) {
        VLOG_ERR("convert task from power schedule failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    // The side comes from `app_args` alone, as the entry itself does not carry it; other text is
    // refused, because without a side there is neither an id nor a list to write to.
    const bool on = std::strcmp(task->app_args, "poweron") == 0;
    const bool off = std::strcmp(task->app_args, "poweroff") == 0;
    if (!on && !off) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Invalid app args for power [%s]", task->app_args);
        return -1;
    }
    long id = 0;
    // Power off, enabled, all days (127) at 23:05 gives 80,000,000 + 10,000,000 + 1,270,000 +
    // 2,300 + 5 = 91272305.
    if (!VEXASchedAutoPowerId(e, off ? 1 : 0, &id)) {
        VLOG_ERR("wired id in transform [%ld] ", id);
        return -1;
    }
    task->id = static_cast<int32_t>(id);
    // The name reaches only the caller's task: EntryFromTask does not carry it over, and List and
    // GetById make up names from the position.
    if (task->name[0] == '\0') vexa_sched::CopyField(task->name, sizeof task->name, "Power task");
    return vexa_sched::StoreAndSync(kStore, id, task, "sync power hw failed.");
}

int Edit(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("NULL != pTask");
        return -1;
    }
    // The entry found by the old id takes the new content; the id is not recomputed here.
    return vexa_sched::StoreAndSync(kStore, task->id, task, "sync hw autopower failed.");
}

// The null task is what tells StoreStep to remove the entry.
int Delete(long id) { return vexa_sched::StoreAndSync(kStore, id, nullptr, "sync power hw failed."); }

int Run(VEXA_SCHED_TASK *task, int *status, char *comment, int comment_size) {
    if (task == nullptr || status == nullptr || comment == nullptr || comment_size <= 0) {
        SCHED_BAD_ARG(task == nullptr ? "NULL != pTask"
                                      : (status == nullptr ? "NULL != pStatus" : "NULL != szComment"));
        return -1;
    }
    // Power-off runs the same check command that the crontab lines call. Any other argument
    // reports success with an empty comment and starts nothing.
    if (std::strcmp(task->app_args, "poweroff") == 0) {
        vexa_sched::RunCommand(kPowerOffCheck, status, comment, comment_size);
    } else {
        comment[0] = '\0';
        *status = VEXA_SCHED_RUN_OK;  // powering on is the board's business
    }
    return 0;
}

// Power on into the board controller, power off into the crontab.
int Sync() {
    // Both parts are rebuilt from the file and not from the task just changed, so a later call
    // makes up for one that failed. The board comes first; if it fails, the crontab is left as it
    // was.
    VEXA_POWER_SCHED_ENTRY entries[kPowerSchedMaxEntries];
    int n = VEXAAutoPowerConfGet(0, kPowerSchedMaxEntries, entries);
    if (n < 0) return -1;
    VEXA_POWERON_SCHEDULE record{};
    for (int i = 0; i < n; ++i) {
        // Disabled entries stay in the file but take no slot, so `count` can be smaller than `n`.
        if (entries[i].enabled != 1) continue;
        record.slots[record.count++] =
            VEXA_POWERON_SLOT{entries[i].minute, entries[i].hour, entries[i].weekdays};
    }
    // With no enabled entry the record still goes to the board, marked disabled with count 0, so
    // that a deleted last entry does not live on there.
    record.enabled = record.count > 0 ? 1 : 0;
    (void)VEXAEuPStatusModify();  // a failure leaves the EuP bits as they were; the schedule still goes out
    if (VEXAAutoPowerOnHwSet(&record) != 0) {
        VLOG_ERR("set auto poweron fail");
        VLOG_ERR("set auto poweron failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }

    const auto fail = [] {
        VLOG_ERR("Set Power Off Schedule ERROR! %s", VLIBCErrFormat().c_str());
        return -1;
    };
    // The array is used again for the power-off side; the power-on entries are already copied into
    // `record`.
    n = VEXAAutoPowerConfGet(1, kPowerSchedMaxEntries, entries);
    if (n < 0) {
        VLOG_ERR("get auto power off failed. %s", VLIBCErrFormat().c_str());
        return fail();
    }
    // The crontab stays locked from removing the old power-off lines to adding the new ones.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    // Repeats until a pass finds no line with the check command; the bound ends the loop even if
    // lines keep turning up.
    for (int round = 0; round < 100; ++round) {
        const int removed = VLIBCFileSetLine(kCrontabPath, kPowerOffCheck, nullptr, 0);
        if (removed < 0) {
            VLOG_ERR("Failed to remove line in crontab (0x%x)", VLIBCErrGet());
            return fail();
        }
        if (removed == 0) break;
    }
    if (VEXACrontabLineEdit(kPowerOffCheck, nullptr, 1) != 0) {
        VLOG_ERR("Failed to kill crontab task (0x%x)", VLIBCErrGet());
        return fail();
    }
    for (int i = 0; i < n; ++i) {
        // A disabled power-off entry gets no line, and its old one was removed above.
        if (entries[i].enabled != 1) continue;
        VEXASCHEDULE s{};
        s.weekdays = entries[i].weekdays;
        // The same first and last hour with interval 0 name one time a day and not a range of
        // hours.
        s.first_hour = entries[i].hour;
        s.last_hour = entries[i].hour;
        s.interval = 0;
        s.minute = entries[i].minute;
        std::snprintf(s.command, sizeof s.command, "%s", kPowerOffCheck);
        if (VEXAScheduleSet(&s, 1) != 0) {
            VLOG_ERR("VEXAScheduleSet Error %d", VLIBCErrGet());
            return fail();
        }
    }
    return 0;
}

}  // namespace

// The limits keep the parts of the id apart: hour x 100 + minute is at most 9,999, below the
// 10,000 step of the weekday mask, and a seven-day mask adds at most 1,270,000, which cannot reach
// the ten-millions digit. On false `*id` is not written.
bool VEXASchedAutoPowerId(const VEXA_POWER_SCHED_ENTRY &e, int poweroff, long *id) {
    if (e.enabled > 1 || e.hour > 99 || e.minute > 99) return false;
    *id = (poweroff ? 80000000L : 60000000L) + e.enabled * 10000000L + e.weekdays * 10000L + e.hour * 100L +
          e.minute;
    return true;
}

bool VEXASchedAutoPowerIdSide(long id, int *poweroff) {
    if (id < 0) return false;
    // 59,999,999 gives 5 and 100,000,000 gives 10, both refused; 70620730 gives 7, power on. The
    // lower digits are not checked, so an accepted id need not match an entry.
    const long digit = id / 10000000L;
    if (digit < 6 || digit > 9) return false;
    *poweroff = digit >= 8 ? 1 : 0;
    return true;
}

int VEXASchedVexaAutoPowerInit(const char *name, VEXA_SCHED_BACKEND *entry) {
    if (name == nullptr || entry == nullptr) {
        SCHED_BAD_ARG(name == nullptr ? "NULL != szName" : "NULL != pBackend");
        return -1;
    }
    // The name must match before anything is written, so a wrong name leaves `entry` as it was.
    if (std::strcmp(name, "vexaautopower") != 0) {
        VLOG_ERR("backend name is mismatch for vexaautopower!! [%s]", name);
        return -1;
    }
    std::snprintf(entry->name, sizeof entry->name, "%s", name);
    entry->sync = Sync;
    entry->create = Create;
    entry->edit = Edit;
    entry->del = Delete;
    entry->get_default = GetDefault;
    entry->owns_id = OwnsId;
    entry->get_by_id = GetById;
    entry->run = Run;
    entry->list = List;
    return 0;
}
