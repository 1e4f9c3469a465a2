// The backup schedule migrations: the actions of the dispatcher's tables (update_config.h;
// each takes no arguments and returns a negative value on failure, 0 or more on success)
// and their steps. Backup jobs are sections of their kind's configuration file.
#pragma once

int UpdateBkpConf();
int MigrateBackupSchedules();
int UpdateBackupTaskCommands();

// Turns "bkp_shares" (music,photo) into "bkp_folders" (/music:/photo) in every section of
// `conf` that has no "bkp_folders" yet, and drops "bkp_shares" everywhere. 0, also when
// `conf` is no regular file or has no section; -1 at the first section that has neither
// key (later sections stay as they are) or cannot be written.
int UpdateBkpFolders(const char *conf);

// Turns the crontab line of one backup job (found by its command `cmd`) into a scheduler
// task of backup kind `kind` (0 local, 1 network, 2 S3, 3 LUN to a local target, 4 LUN to
// a network target), removes the line and records the task's id as "schedule_id" in the
// job's section `section` of `conf` ("dest_type" too for kinds 3 and 4). A job without a
// line gets "schedule_id" -1, unless its section already names a task that exists (it was
// migrated before). 0, or -1 when the task cannot be made or the id cannot be recorded.
int MigrateBackupScheduleToTask(const char *cmd, const char *conf, const char *section, int kind);

// Sets the command of the task of every job of `conf` that names one ("schedule_id" above
// 0): `format` filled with `program` and the job's name. 0; -1 when a task cannot be
// allocated or loaded (the jobs after it keep their commands).
int UpdateBackupSchedSetting(const char *conf, const char *program, const char *format);
