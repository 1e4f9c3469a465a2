// System-log helpers. Every diagnostic goes to syslog(3); lines of the updater and of
// the library begin with the source module and line ("%s:%d ").
#pragma once

#include <syslog.h>

// Logs "<module>:<line> <text>" at the given priority. Needs `kModule` in scope.
#define VLOG(prio, fmt, ...) syslog((prio), "%s:%d " fmt, kModule, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_ERR(fmt, ...) VLOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_WARN(fmt, ...) VLOG(LOG_WARNING, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_INFO(fmt, ...) VLOG(LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VLOG_DEBUG(fmt, ...) VLOG(LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
