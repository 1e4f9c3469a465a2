// Running a piece of the update for a preview without changing the system: in a child
// process with a mount namespace of its own, in which each given folder is covered by an
// overlay whose upper layer is a private tmpfs, and the system-log socket by /dev/null.
// What the child writes into those folders lands in the private layer and goes with the
// child; the real folders are never written. Folders outside the list are NOT covered:
// the caller lists every folder the previewed step writes. /tmp is always covered.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vexa_update {

// One covered folder: its path, its original content (`lower`, a /proc/self/fd path to the
// folder as it was) and the private upper layer (`upper`) that holds what was written.
struct PrivateLayer {
    std::string dir, lower, upper;
};

// Runs `fn` so; its text comes back in *result. With `own_pids` the child also gets a pid
// namespace of its own (fn runs as its first process), so that no signal fn sends reaches a
// process outside it. False with *error when the child cannot be
// set up (no mount namespace or overlay: nothing of `fn` ran then) or ended abnormally.
// Folders of `dirs` that do not exist are left out.
bool RunPrivately(const std::vector<std::string> &dirs,
                  const std::function<std::string(const std::vector<PrivateLayer> &)> &fn,
                  std::string *result, std::string *error, bool own_pids = false);

}  // namespace vexa_update
