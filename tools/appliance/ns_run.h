// Running a program or a function inside an existing appliance's namespaces.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "corelib/fd.h"
#include "tools/appliance/appliance.h"

namespace appliance {

// Open handles on a holder's namespaces. They keep the namespaces alive while open.
struct Namespaces {
    vlibc::UniqueFd mnt, pid, ipc, uts, net;
};
bool OpenNamespaces(pid_t holder, Namespaces *ns, std::string *error);

struct RunHooks {
    std::vector<int> watch_fds;  // polled while the program runs
    std::function<void()> pump;  // called when one of them is readable
    std::function<void()> tick;  // called about every 50 ms while the program runs
    bool inherit_stdio = false;  // the program uses this process's stdin/stdout/stderr
    std::vector<int> close_fds;  // closed in the runner (e.g. lifelines it must not hold)
};

// Forks a runner that joins the namespaces (its root becomes the appliance's root) and
// forks the program, which runs without CAP_SYS_TIME in the environment `env`. Exactly
// one of argv and fn is given.
RunResult RunInNamespaces(const Namespaces &ns, const std::vector<std::string> *argv,
                          const std::function<int()> *fn, const RunOptions &options,
                          const std::vector<std::string> &env, const RunHooks &hooks);

// Everything in `fd` (a memfd that captured a program's output), read from its start.
std::string ReadAllFrom(int fd);

// The environment of a program run inside: a fixed PATH, HOME and TERM, the sanitizer
// options of this process (told not to insist on coming first in the library list, as
// the shim is preloaded), LD_PRELOAD of the shim when asked, then options.env.
std::vector<std::string> InsideEnvironment(const RunOptions &options, bool preload_shim);

}  // namespace appliance
