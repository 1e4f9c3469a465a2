// Every configuration-migration action of the dispatcher's tables (update_config.h),
// grouped by theme. Each takes no arguments and returns a negative value on failure,
// 0 or more on success. One source module per group defines its actions.
#pragma once

// System files and services (system_file_migration.cpp).
int UpdateUnlinkManUtil();
int UpdateUnlinkOldPHPConf();
int UpdateSataDeepSleep();
int UpdateSslInterCert();
int BackupMailServerConf();
int UpdateSnmpdConf();
int RemovePackageRcScripts();
int UpdateApacheAltPortConf();
int UpdateTftpFirewallService();

// Backup schedules (backup_schedule_migration.cpp).
int UpdateBkpConf();
int MigrateBackupSchedules();
int UpdateBackupTaskCommands();

// Disk test, power-off and crontab (disk_test_crontab_migration.cpp).
int UpdateCrondConf();
int MigrateSmartTasks();
int UpdatePoweroffTask();

// Time and NTP (time_migration.cpp).
int UpdateTimeZone();
int UpdateNtpToNtpd();
int UpdateNtpdToNtpClient();
int UpdateNtpConf();

// Network and wireless (network_migration.cpp).
int MigrateDomainDns();
int UpdateGuestNetConf();
int MigrateCheckInfoMaxLanPort();
int RemovePciWifiConf();

// File sharing, directory service and set-up state (file_sharing_migration.cpp).
int UpdateSmbPasswd();
// The same on the password file at `path`.
int UpdateSmbPasswdIn(const char *path);
int UpdateRecycleBinConf();
int UpdateNsswitchConf();
int UpdateSmbMaxProtocol();
int MigrateSetConfigureToNo();
int MigrateCheckDomainConf();

// Stored notification passwords (password_migration.cpp).
int UpdateEventPassToCrypted();
int UpdateEventPassRecode();
int UpdateSmsPasswd();

// Dynamic DNS (ddns_migration.cpp).
int UpdateDDNSConf();
