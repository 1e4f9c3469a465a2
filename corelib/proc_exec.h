// Running programs: directly without a shell (VLIBCProcExec, VLIBCProcExecv) or through
// one (VLIBCProcSystem).
//
// Every child started by VLIBCProcExec gets its standard input, output and error on
// /dev/null. The SIGCHLD action of the process is the same after each call as before it.
// Meant for a single-threaded process.
#pragma once

// Runs `prog` (no path search) with the arguments a1..a4 up to the first null one, waits,
// and returns its exit status 0-255 (255 also when it cannot be executed). The child runs
// in a new session in "/" with only PATH in its environment and none of the lock table's
// handles. -1 with 0x2A00 when the fork fails, the child is ended by a signal or waiting
// fails; 0 when the child was already collected elsewhere.
//   VLIBCProcExec("/bin/rm", "-rf", path) -> 0 when rm succeeded
int VLIBCProcExec(const char *prog, const char *a1 = nullptr, const char *a2 = nullptr,
                  const char *a3 = nullptr, const char *a4 = nullptr);

// Runs `prog` with `argv` (argv[0] included, null-terminated) in the caller's environment
// and working directory. With `wait` 0: returns 0 once forked (the caller collects the
// child). Otherwise the exit status, or -1 (fork or wait failed, child ended by a signal,
// or the program could not be executed: the child then aborts).
int VLIBCProcExecv(const char *prog, char *const argv[], int wait);

// system(3); 0 for a null command (nothing is run).
int VLIBCProcSystem(const char *cmd);
