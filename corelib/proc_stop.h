// Stopping a program politely, together with the command it waits for.
//
// A program that must finish its own way after SIGTERM, SIGINT or SIGHUP (the update run,
// which rolls back what it started) installs the stop handler. From then on:
// - the first of those signals is recorded (VLIBCProcStopSignal); later ones only count
//   as received;
// - every command that VLIBCProcExec, VLIBCProcExecv (waiting) and VLIBCProcSystem start
//   runs in a process group of its own, so that an interrupt typed at the terminal
//   reaches the program alone, which decides what happens to the command;
// - while passing on is on (the default after the install), a stop signal sends SIGTERM
//   to the group of the command being waited for: the step that runs it ends early,
//   failing. Commands started later run as usual (a step's own clean-up among them); the
//   program decides at its next step what the stop means. It turns passing on off for
//   what must run to its end (a rollback).
// A program that never installs the handler sees none of this.
#pragma once

// Catches SIGTERM, SIGINT and SIGHUP with the stop handler (system calls restarted) and
// turns passing on on. False, with the actions as they were, when sigaction fails.
bool VLIBCProcStopInstall();

// The first stop signal received since the install, 0 for none.
int VLIBCProcStopSignal();

// The stop signal to act on now: the recorded one while passing on is on, else 0. A
// worker's parent that waits without the process functions (polling) asks this to know
// when to stop its worker.
int VLIBCProcStopPending();

// Turns passing the stop on to running commands on or off; returns the previous setting.
bool VLIBCProcStopPassOn(bool on);
