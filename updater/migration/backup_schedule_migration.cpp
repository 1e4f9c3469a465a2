// Backup schedule migrations: the folders of every backup job as paths, every backup job's
// crontab line turned into a scheduler task, and the command of every backup job's task
// rewritten.
//
// A backup job is one section of its kind's configuration file, named after the job:
//   [nightly]
//   	bkp_folders="/music:/photo"
//   	schedule_id="7"
// Old releases ran it from a crontab line whose command is the kind's program and the
// job's name, /usr/vexa/bin/vexalocalbkp -a "nightly"; the new release runs the same
// command as scheduler task 7.
#include "updater/migration/backup_schedule_migration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/file_section.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/schedule.h"
#include "sched/include/vexaschedgetter.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"

namespace {

constexpr const char *kModule = "updater_lib";

constexpr const char *kSectionFormat = "\t%s=\"%s\"\n";
constexpr int kContainerSize = 1024;
constexpr size_t kCommandSize = 1024;

constexpr const char *kLocalBkpConf = "/etc/vexalocalbkp.conf";
constexpr const char *kNetBkpConf = "/etc/vexanetbkp.conf";
constexpr const char *kS3BkpConf = "/etc/vexanetbkps3.conf";
constexpr const char *kLunBkpConf = "/usr/vexa/etc/lunbkp/lunbkptask.conf";

// One kind of backup job.
struct BackupKind {
    int number;
    const char *conf;
    const char *program;
    const char *format;  // the job command: format filled with the program and the job's name
    const char *app;
    const char *action;
};

constexpr int kKindLunLocal = 3;
constexpr int kKindLunNet = 4;

constexpr BackupKind kKinds[] = {
    {0, kLocalBkpConf, "/usr/vexa/bin/vexalocalbkp", "%s -a \"%s\"", "VEXA.WUI.BackupApp.LocalBackup",
     "#tree:leaf_usbbkp#"},
    {1, kNetBkpConf, "/usr/vexa/bin/vexanetbkp", "%s -a \"%s\"", "VEXA.WUI.BackupApp.NetBackup",
     "#netbackup:netbkp_subject#"},
    {2, kS3BkpConf, "/usr/vexa/bin/vexanetbkps3", "%s --s3add \"%s\"", "VEXA.WUI.BackupApp.S3Backup",
     "#netbackup:netbkp_s3_main_subject#"},
    {kKindLunLocal, kLunBkpConf, "/usr/vexa/bin/vexalunbkp", "%s --eq \"%s\"", "VEXA.WUI.BackupApp.LUNBackup",
     "#lunbkp:local_lunbkp#"},
    {kKindLunNet, kLunBkpConf, "/usr/vexa/bin/vexalunbkp", "%s --eq \"%s\"", "VEXA.WUI.BackupApp.LUNBackup",
     "#lunbkp:net_lunbkp#"},
};
constexpr const BackupKind &kLocal = kKinds[0];
constexpr const BackupKind &kNet = kKinds[1];
constexpr const BackupKind &kS3 = kKinds[2];
constexpr const BackupKind &kLun = kKinds[kKindLunLocal];

// The job command as old releases wrote it into the job's crontab line: `format` filled
// with the program and the job's name. False when it does not fit the 1024-byte command
// (a cut command could match another job's line).
//   ("%s -a \"%s\"", "/usr/vexa/bin/vexalocalbkp", "nightly") -> /usr/vexa/bin/vexalocalbkp -a "nightly"
bool JobCommand(const char *format, const char *program, const char *name, char (&cmd)[kCommandSize]) {
    const int n = std::snprintf(cmd, sizeof cmd, format, program, name);
    return n >= 0 && static_cast<size_t>(n) < sizeof cmd;
}

// The command a job's task runs: the job command, except that a name the shell would still
// read inside double quotes (one holding ", $, ` or \) is single-quoted instead, so that no
// job name can run as a command of its own:
//   nightly   -> /usr/vexa/bin/vexalocalbkp -a "nightly"
//   a$(b)     -> /usr/vexa/bin/vexalocalbkp -a 'a$(b)'
// False when it does not fit.
bool TaskCommand(const char *format, const char *program, const char *name, char (&cmd)[kCommandSize]) {
    std::string fmt = format;
    const size_t quoted = fmt.find("\"%s\"");
    if (std::strpbrk(name, "\"$`\\") == nullptr || quoted == std::string::npos)
        return JobCommand(format, program, name, cmd);
    fmt.replace(quoted, 4, "%s");
    return JobCommand(fmt.c_str(), program, ShellQuote(name).c_str(), cmd);
}

const BackupKind *KindOf(int number) {
    for (const BackupKind &k : kKinds)
        if (k.number == number) return &k;
    return nullptr;
}

// The LUN job `name` read into `*hash` under the LUN task lock. More than 0 when its
// section exists; 0 when it does not (or the file is no regular file); -1 on failure.
int LunJobGet(const char *name, VLIBSzHash **hash) {
    if (VLIBCFileLock(kLockLunbkptask | kFileLockExclusive, 300) != 0) return -1;
    int count = 0;
    if (VLIBCFileIsRegular(kLunBkpConf)) count = VLIBCFileGetSection(kLunBkpConf, name, hash);
    (void)VLIBCFileUnlock(kLockLunbkptask);  // the read is done; a failed release changes nothing of it
    return count;
}

bool NonEmpty(const VLIBSzHash *hash, const char *key) {
    const char *value = VLIBCSzHashGetValue(hash, key);
    return value != nullptr && value[0] != '\0';
}

// The decimal "schedule_id" of a job's section; 0 when it has none or not a number.
long ScheduleIdOf(const char *conf, const char *section) {
    char value[1024];
    if (VLIBCFileGetSectionValue(conf, section, "schedule_id", value, sizeof value) != 0) return 0;
    return std::strtol(value, nullptr, 10);
}

// Whether the job was migrated by an earlier run: its section names a task that exists.
bool AlreadyMigrated(const char *conf, const char *section, long *id) {
    const long stored = ScheduleIdOf(conf, section);
    if (stored <= 0) return false;
    const vexa_sched::TaskPtr task(VEXASchedTaskAlloc());
    if (!task || VEXASchedTaskGetById(stored, task.get()) != 0) return false;
    *id = stored;
    return true;
}

// Sets the fields of a migrated backup job's task from its crontab schedule.
void FillBackupTask(VEXA_SCHED_TASK *task, const BackupKind &kind, const char *cmd, const char *section,
                    const VEXASCHEDULE &sched) {
    char week[kVexaSchedWeekSize];
    VEXASchedWeekFromMask(sched.weekdays, week);
    // The setters refuse only absent arguments, which these never are.
    (void)VEXASchedTaskSetId(task, -1);
    (void)VEXASchedTaskSetCmd(task, cmd);
    (void)VEXASchedTaskSetState(task, VEXA_SCHED_STATE_ENABLED);
    (void)VEXASchedTaskSetName(task, section);
    (void)VEXASchedTaskSetAppName(task, "#backup:app_name#");
    (void)VEXASchedTaskSetApp(task, kind.app);
    (void)VEXASchedTaskSetAction(task, kind.action);
    (void)VEXASchedTaskSetWeek(task, week);
    (void)VEXASchedTaskSetTypeWeekly(task);
    (void)VEXASchedTaskSetRunHour(task, static_cast<unsigned>(sched.first_hour));
    (void)VEXASchedTaskSetRunMin(task, static_cast<unsigned>(sched.minute));
    if (sched.last_hour > 0) (void)VEXASchedTaskSetLastWorkHour(task, static_cast<unsigned>(sched.last_hour));
    if (sched.interval > 0) (void)VEXASchedTaskSetRepeatHour(task, static_cast<unsigned>(sched.interval));
    (void)VEXASchedTaskSetCanRunAppSameTime(task, 1);
    (void)VEXASchedTaskSetCanRunTaskSameTime(task, 1);
    (void)VEXASchedTaskSetCanRunFromUi(task, 0);
    (void)VEXASchedTaskSetOwner(task, 0);
    (void)VEXASchedTaskSetCanEditName(task, 0);
    (void)VEXASchedTaskSetCanEditOwner(task, 0);
}

// Migrates every job of one kind's file (kinds 0 to 2). False when a list cannot be
// allocated.
bool MigrateKind(const BackupKind &kind) {
    vlibc::SzListOwner sections(kContainerSize);
    if (!sections) return false;
    if (VLIBCFileEnumSection(kind.conf, sections.addr()) <= 0) return true;
    for (int i = 0; i < sections.get()->count; ++i) {
        const char *name = VLIBCSzListGet(sections.get(), i);
        char cmd[kCommandSize];
        if (!JobCommand(kind.format, kind.program, name, cmd)) {
            VLOG_ERR("Backup job name is too long, task = %.64s...", name);
            continue;
        }
        // Each job's failure is logged where it happens and does not stop the others.
        (void)MigrateBackupScheduleToTask(cmd, kind.conf, name, kind.number);
    }
    return true;
}

// Migrates every job of the LUN file, of kind 3 or 4 by its target. False when a list or
// hash cannot be allocated.
bool MigrateLunJobs() {
    vlibc::SzListOwner sections(kContainerSize);
    if (!sections) return false;
    if (VLIBCFileEnumSection(kLunBkpConf, sections.addr()) <= 0) return true;
    vlibc::SzHashOwner job(kContainerSize);
    if (!job) return false;
    for (int i = 0; i < sections.get()->count; ++i) {
        const char *name = VLIBCSzListGet(sections.get(), i);
        VLIBCSzHashClear(job.get());
        if (LunJobGet(name, job.addr()) <= 0) {
            VLOG_ERR("Failed to get task config, task = %s", name);
            continue;
        }
        const int kind =
            NonEmpty(job.get(), "bkp_ip") || NonEmpty(job.get(), "bkp_server") ? kKindLunNet : kKindLunLocal;
        char cmd[kCommandSize];
        if (!JobCommand(kLun.format, kLun.program, name, cmd)) {
            VLOG_ERR("Backup job name is too long, task = %.64s...", name);
            continue;
        }
        (void)MigrateBackupScheduleToTask(cmd, kLunBkpConf, name, kind);
    }
    return true;
}

}  // namespace

int UpdateBkpFolders(const char *conf) {
    if (!VLIBCFileIsRegular(conf)) return 0;
    vlibc::SzHashOwner hash(kContainerSize);
    vlibc::SzListOwner sections(kContainerSize);
    if (!hash || !sections) {
        VLOG_ERR("Out of memory");
        return -1;
    }
    if (VLIBCFileEnumSection(conf, sections.addr()) <= 0) return 0;
    for (int i = 0; i < sections.get()->count; ++i) {
        const char *name = VLIBCSzListGet(sections.get(), i);
        // A section that cannot be read leaves the hash empty; it then has no folders either.
        (void)VLIBCFileGetSection(conf, name, hash.addr());
        if (VLIBCSzHashGetValue(hash.get(), "bkp_folders") == nullptr) {
            const char *shares = VLIBCSzHashGetValue(hash.get(), "bkp_shares");
            if (shares == nullptr) {
                VLOG_ERR("Fail to convert bkp_share to bkp_folder in %s", conf);
                return -1;
            }
            // music,photo -> /music:/photo; empty stays empty.
            std::string folders;
            if (shares[0] != '\0') {
                folders = "/";
                for (const char *p = shares; *p != '\0'; ++p) {
                    if (*p == ',') {
                        folders += ":/";
                    } else {
                        folders += *p;
                    }
                }
            }
            if (folders.size() > 4094 ||
                VLIBCSzHashSetValue(hash.addr(), "bkp_folders", folders.c_str()) < 0) {
                VLOG_ERR("Fail to convert bkp_share to bkp_folder in %s", conf);
                return -1;
            }
        }
        (void)VLIBCSzHashRemoveKey(hash.get(), "bkp_shares");  // absent already is as good
        if (VLIBCFileSetSection(conf, name, nullptr, hash.get(), kSectionFormat) < 0) {
            VLOG_ERR("Failed to write section %s of %s. %s", name, conf, VLIBCErrFormat().c_str());
            return -1;
        }
        VLIBCSzHashClear(hash.get());
    }
    return 0;
}

int UpdateBkpConf() {
    if (UpdateBkpFolders(kLocalBkpConf) != 0) {
        VLOG_ERR("Failed to UpdateLocalBkpConf");
        return -1;
    }
    if (UpdateBkpFolders(kNetBkpConf) != 0) {
        VLOG_ERR("Failed to UpdateNetBkpConf");
        return -1;
    }
    if (UpdateBkpFolders(kS3BkpConf) != 0) {
        VLOG_ERR("Failed to UpdateS3BkpConf");
        return -1;
    }
    return 0;
}

int MigrateBackupScheduleToTask(const char *cmd, const char *conf, const char *section, int kind_number) {
    const BackupKind *kind = KindOf(kind_number);
    if (cmd == nullptr || conf == nullptr || section == nullptr || kind == nullptr) {
        VLOG_ERR("Bad parameter: backup kind %d", kind_number);
        return -1;
    }
    VEXASCHEDULE sched;
    std::memset(&sched, 0, sizeof sched);
    long id = -1;
    vexa_sched::TaskPtr task;
    if (VEXAScheduleGet(cmd, &sched) == 1) {
        char task_cmd[kCommandSize];
        if (!TaskCommand(kind->format, kind->program, section, task_cmd)) {
            VLOG_ERR("Backup job name is too long, task = %.64s...", section);
            return -1;
        }
        task.reset(VEXASchedTaskAlloc());
        if (!task) {
            VLOG_ERR("Failed to new task. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        FillBackupTask(task.get(), *kind, task_cmd, section, sched);
        if (VEXASchedTaskSave(task.get()) != 0) {
            VLOG_ERR("Save task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        if (VEXASchedTaskGetId(&id, task.get()) != 0) {
            VLOG_ERR("Get schedule id failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        // The task runs the job now. A line left behind would run it a second time, so say so.
        if (VEXAScheduleRemove(cmd) != 0)
            VLOG_ERR("Failed to remove the crontab line of task=[%s]. %s", section, VLIBCErrFormat().c_str());
    } else if (AlreadyMigrated(conf, section, &id)) {
        // A run before this one made the job's task and removed its line: keep the link.
        VLOG_INFO("task=[%s] runs as scheduled task %ld already", section, id);
        return 0;
    }

    char value[32];
    std::snprintf(value, sizeof value, "%ld", id);
    if (VLIBCFileSetSectionValue(conf, section, "schedule_id", value, kSectionFormat) != 0) {
        VLOG_ERR("VLIBCFileSetSectionValue() failed!! task=[%s], vexaerr=[0x%04X]", section, VLIBCErrGet());
        return -1;
    }
    if (kind_number == kKindLunLocal || kind_number == kKindLunNet) {
        const char *dest_type = kind_number == kKindLunNet ? "1" : "0";
        // Logged only: the job and its task are migrated either way.
        if (VLIBCFileSetSectionValue(conf, section, "dest_type", dest_type, kSectionFormat) != 0)
            VLOG_ERR("VLIBCFileSetSectionValue() failed!! task=[%s], vexaerr=[0x%04X]", section,
                     VLIBCErrGet());
    }
    return 0;
}

int MigrateBackupSchedules() {
    // Every job's own failure is logged where it happens; the action as a whole always
    // reports failure, so that a dispatch that ran it never reads as clean.
    for (const BackupKind *kind : {&kLocal, &kNet, &kS3})
        if (!MigrateKind(*kind)) return -1;
    (void)MigrateLunJobs();
    return -1;
}

int UpdateBackupSchedSetting(const char *conf, const char *program, const char *format) {
    vlibc::SzListOwner sections(kContainerSize);
    if (!sections) {
        VLOG_ERR("Out of memory.");
        return -1;
    }
    if (VLIBCFileEnumSection(conf, sections.addr()) <= 0) return 0;
    for (int i = 0; i < sections.get()->count; ++i) {
        const char *name = VLIBCSzListGet(sections.get(), i);
        const long id = ScheduleIdOf(conf, name);
        if (id <= 0) continue;
        const vexa_sched::TaskPtr task(VEXASchedTaskAlloc());
        if (!task) {
            VLOG_ERR("Failed to malloc task");
            return -1;
        }
        if (VEXASchedTaskLoad(id, task.get()) != 0) {
            VLOG_ERR("Failed to load schedule.");
            return -1;
        }
        char cmd[kCommandSize];
        if (!TaskCommand(format, program, name, cmd)) {
            VLOG_ERR("Backup job name is too long, task = %.64s...", name);
            continue;
        }
        (void)VEXASchedTaskSetCmd(task.get(), cmd);
        (void)VEXASchedTaskSetCanRunAppSameTime(task.get(), 1);
        (void)VEXASchedTaskSetCanRunTaskSameTime(task.get(), 1);
        if (VEXASchedTaskSave(task.get()) != 0) VLOG_ERR("Save task failed. %s", VLIBCErrFormat().c_str());
    }
    return 0;
}

int UpdateBackupTaskCommands() {
    if (UpdateBackupSchedSetting(kLocal.conf, kLocal.program, kLocal.format) != 0)
        VLOG_ERR("UpdateBackupSchedSetting() failed, local backup.");
    if (UpdateBackupSchedSetting(kNet.conf, kNet.program, kNet.format) != 0)
        VLOG_ERR("UpdateBackupSchedSetting() failed, network backup.");
    if (UpdateBackupSchedSetting(kS3.conf, kS3.program, kS3.format) != 0)
        VLOG_ERR("UpdateBackupSchedSetting() failed, s3 backup");
    if (UpdateBackupSchedSetting(kLun.conf, kLun.program, kLun.format) != 0)
        VLOG_ERR("UpdateBackupSchedSetting() failed, lun backup");
    return 0;
}
