// Configuration migrations: system files and services. The actions of the dispatcher's tables
// (update_config.h): each takes no arguments and returns a negative value on failure,
// 0 or more on success.
#pragma once

int UpdateUnlinkManUtil();
int UpdateUnlinkOldPHPConf();
int UpdateSataDeepSleep();
int UpdateSslInterCert();
int BackupMailServerConf();
int UpdateSnmpdConf();
int RemovePackageRcScripts();
int UpdateApacheAltPortConf();
int UpdateTftpFirewallService();
