// Shell commands of the update run's stages and of the configuration migrations (logged
// under the module "updater_lib").
#pragma once

// Runs `cmd` through "/bin/sh -c" and waits. 0 when the shell exits with status 0;
// otherwise logs "updater_lib:<line> UPDTExecute(<line>): failed to execute cmd=[...],
// ret = N" (N the exit status, or -1 when the shell could not be started or was ended by
// a signal) and returns -1. A null command returns -1 without a log line.
//   UPDTExecute("/bin/cp -f /tmp/a /tmp/b") -> 0 when cp succeeded
// A shell ended by a signal is a failure: its wait status has no exit status, and a
// command that was killed half-way has not done its work.
[[nodiscard]] int UPDTExecute(const char *cmd);

// Runs `cmd` through "/bin/sh -c", waits and returns the shell's exit status (0-255); -1
// when no shell could be started, it was ended by a signal, or the command is null. Logs
// nothing: for callers that report the exit status in their own words.
//   UPDTExecuteStatus("/bin/mkdir -p /tmp/x") -> 0;  UPDTExecuteStatus("exit 3") -> 3
[[nodiscard]] int UPDTExecuteStatus(const char *cmd);
