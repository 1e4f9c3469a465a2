// Pieces shared by the process functions of the core library.
#pragma once

#include <signal.h>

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
