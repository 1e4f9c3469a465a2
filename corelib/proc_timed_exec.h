// Running a program with a time limit.
#pragma once

// Runs `prog` with up to 30 arguments (the list ends with a null; more are ignored) in a
// new session in "/", with the caller's environment, and waits at most `seconds`.
// Returns the exit status (255 when it cannot be executed). -1 with 0x2E00 when the time
// ran out: the child is then sent SIGTERM and SIGKILL and collected before the call
// returns. -1 with 0x2A00 when it could not be started or was ended by a signal; -1 with
// 0x0D00 for a zero limit or a null or empty program. Replaces the SIGCHLD handler for the
// duration of the call; must not run twice at once in one process.
//   VLIBCProcTimedExecWithEnv(10, "/usr/bin/tool", "--pre", nullptr)
int VLIBCProcTimedExecWithEnv(unsigned seconds, const char *prog, ...);
