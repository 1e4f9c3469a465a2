// Finding processes by name (through "/bin/ps") and ending them.
#pragma once

#include <sys/types.h>

// Counts the processes whose "/bin/ps -Iwww" line contains `name` and stores the first
// `limit` of their pids in `pids`. The count may exceed `limit`. -1 on failure.
int VLIBCPs(const char *name, pid_t *pids, int limit);

// 1 when VLIBCPs finds `name`, else 0.
int VLIBCProcIsProcAlive(const char *name);

// Sends SIGTERM (SIGKILL with `force`) to every process VLIBCPs finds for `name`, waits
// 100 ms when not forcing, then SIGKILLs whatever is still found. Returns the number found
// in the first round (at most 256), or -1. The calling process is never signalled.
int VLIBCProcKill(const char *name, int force);

// 1 when the first line of "/bin/ps -I | /bin/grep NAME | /bin/grep -v grep" contains
// `name`, else 0.
int VLIBCProcIsRunning(const char *name);

// Test hook: the ps program VLIBCPs and VLIBCProcIsRunning run (default "/bin/ps"). The
// path is put into the command line as it is. A null or empty path restores the default.
void VLIBCProcSetPsPathForTest(const char *path);
