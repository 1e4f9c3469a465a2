// Running programs, forking workers, finding processes by name, pid files.
//
// Programs are started without a shell unless the name says otherwise (VLIBCProcSystem).
// Every started child gets its standard input, output and error on /dev/null. The SIGCHLD
// action of the process is the same after each call as before it. Meant for a
// single-threaded process.
#pragma once

#include <sys/types.h>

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

// fork(2): the child's pid in the parent, 0 in the child (whose standard streams are put
// on /dev/null), -1 when fork fails.
pid_t VLIBCProcFork();

// Starts a detached worker: 1 in the caller, 0 in a grandchild that has been re-parented
// away from the caller (standard streams on /dev/null, one second after its start), -1
// when the first fork fails.
int VLIBCProcForkNoWaitChild();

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

// 1 when process `pid` exists (kill(pid, 0) succeeds or is refused with EPERM), else 0.
int VLIBCProcPidAlive(pid_t pid);

// Pid files hold the process id in decimal and a line feed ("1234\n").
int VLIBCProcPidFileWrite(const char *path);
int VLIBCProcPidFileRead(const char *path);
int VLIBCProcSignalByPidFile(const char *path, int sig);
int VLIBCProcPidFileAlive(const char *path);

// system(3); 0 for a null command (nothing is run).
int VLIBCProcSystem(const char *cmd);

// Runs `prog` with up to 30 arguments (the list ends with a null; more are ignored) in a
// new session in "/", with the caller's environment, and waits at most `seconds`.
// Returns the exit status (255 when it cannot be executed). -1 with 0x2E00 when the time
// ran out: the child is then sent SIGTERM and SIGKILL and collected before the call
// returns. -1 with 0x2A00 when it could not be started or was ended by a signal; -1 with
// 0x0D00 for a zero limit or a null or empty program. Replaces the SIGCHLD handler for the
// duration of the call; must not run twice at once in one process.
//   VLIBCProcTimedExecWithEnv(10, "/usr/bin/tool", "--pre", nullptr)
int VLIBCProcTimedExecWithEnv(unsigned seconds, const char *prog, ...);

// Test hook: the ps program VLIBCPs and VLIBCProcIsRunning run (default "/bin/ps"). The
// path is put into the command line as it is. A null or empty path restores the default.
void VLIBCProcSetPsPathForTest(const char *path);
