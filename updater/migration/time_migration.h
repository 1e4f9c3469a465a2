// Configuration migrations: time and NTP. The actions of the dispatcher's tables
// (update_config.h): each takes no arguments and returns a negative value on failure,
// 0 or more on success.
#pragma once

int UpdateTimeZone();
int UpdateNtpToNtpd();
int UpdateNtpdToNtpClient();
int UpdateNtpConf();
