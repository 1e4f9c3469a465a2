// Pid files and liveness checks by process id.
#pragma once

#include <sys/types.h>

// 1 when process `pid` exists (kill(pid, 0) succeeds or is refused with EPERM), else 0.
int VLIBCProcPidAlive(pid_t pid);

// Pid files hold the process id in decimal and a line feed ("1234\n").
int VLIBCProcPidFileWrite(const char *path);
int VLIBCProcPidFileRead(const char *path);
int VLIBCProcSignalByPidFile(const char *path, int sig);
int VLIBCProcPidFileAlive(const char *path);
