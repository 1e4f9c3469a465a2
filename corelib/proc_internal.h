// Pieces shared by the process functions of the core library.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace vlibc::proc_internal {

// While alive, SIGCHLD does not reap children automatically: SA_NOCLDWAIT is cleared and
// an ignored SIGCHLD (which also reaps automatically on Linux) is set to the default
// action, so that waiting for our own child cannot fail with ECHILD. The destructor puts
// the saved action back exactly as it was.
class ChildReapingGuard {
public:
    ChildReapingGuard();
    ~ChildReapingGuard();
    ChildReapingGuard(const ChildReapingGuard &) = delete;
    ChildReapingGuard &operator=(const ChildReapingGuard &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// In a forked child: /dev/null on descriptors 0, 1 and 2. Returns false (streams left as
// they are) when /dev/null cannot be opened. Uses only async-signal-safe calls.
bool RedirectStdToDevNull();

}  // namespace vlibc::proc_internal

namespace vlibc::proc_internal {

// One command started by a process function, seen by the stop handler (proc_stop.h).
// Does nothing unless the handler is installed. Otherwise: built before the fork, it
// blocks the stop signals, so that the child cannot run the parent's handler; the child
// calls InChild (default actions, its own process group, mask back), the parent Started
// (the register names the child's group, then a stop that came meanwhile is delivered).
// Destroyed after the wait: the register is cleared and the mask is as before.
class StoppableChild {
public:
    StoppableChild();
    ~StoppableChild();
    StoppableChild(const StoppableChild &) = delete;
    StoppableChild &operator=(const StoppableChild &) = delete;

    // In the child after the fork. `own_group`: make a process group (false for a child
    // that makes its own session).
    void InChild(bool own_group);
    // In the parent after a successful fork.
    void Started(pid_t pid, bool own_group);
    // Whether the stop handler was installed when this was built.
    bool Active() const { return active_; }

private:
    bool active_;
    bool registered_ = false;
    sigset_t saved_{};
};

}  // namespace vlibc::proc_internal
