// Configuration migrations: dynamic DNS. The actions of the dispatcher's tables
// (update_config.h): each takes no arguments and returns a negative value on failure,
// 0 or more on success.
#pragma once

int UpdateDDNSConf();
