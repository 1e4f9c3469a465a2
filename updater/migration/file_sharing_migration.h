// Configuration migrations: file sharing, directory service and set-up state. The actions of the dispatcher's
// tables (update_config.h): each takes no arguments and returns a negative value on failure, 0 or more on
// success.
#pragma once

int UpdateSmbPasswd();
// The same on the password file at `path`.
int UpdateSmbPasswdIn(const char *path);
int UpdateRecycleBinConf();
int UpdateNsswitchConf();
int UpdateSmbMaxProtocol();
int MigrateSetConfigureToNo();
int MigrateCheckDomainConf();
