// Resource locks: exclusive, re-entrant holds on dedicated lock files.
#include "corelib/file_lock_resource.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"

namespace {

static constexpr const char *kModule = "file_lock_resource";
constexpr long kAttemptGapNs = 50L * 1000 * 1000;

struct Held {
    std::string name;
    vlibc::UniqueFd fd;
    int holds = 0;
};

// Entries are never erased, so an index stays valid for the life of the process; a
// released entry keeps its name and is reused by the next hold of that name.
std::vector<Held> g_held;

int FindEntry(const char *name) {
    for (size_t i = 0; i < g_held.size(); ++i)
        if (g_held[i].name == name) return static_cast<int>(i);
    g_held.push_back(Held{name, {}, 0});
    return static_cast<int>(g_held.size() - 1);
}

bool PlainName(const char *name) {
    return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

namespace vlibc {

int ResourceLock::Acquire(const char *name, int seconds) {
    if (held() || !PlainName(name) || seconds < 0) return kErrBadParam;
    const int index = FindEntry(name);
    Held &e = g_held[static_cast<size_t>(index)];
    if (e.holds > 0) {
        ++e.holds;
        entry_ = index;
        return 0;
    }
    if (!EnsureLockDir()) return kErrLockDir;
    const std::string path = LockDir() + name;
    // O_NOFOLLOW: a link planted at the lock's name must not make us create files elsewhere.
    UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        VLOG_ERR("open lock file %s failed, errno=%m", path.c_str());
        return kErrOpen;
    }
    // Attempts at 0, 50, 100 ... ms up to `seconds`: seconds * 20 + 1 of them.
    for (long attempt = 0; attempt <= static_cast<long>(seconds) * 20; ++attempt) {
        if (attempt > 0) SleepNsRetry(kAttemptGapNs);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            e.fd = std::move(fd);
            e.holds = 1;
            entry_ = index;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            VLOG_ERR("flock %s failed, errno=%m", path.c_str());
            return kErrLockTimeout;
        }
    }
    VLOG_ERR("lock %s is held by another process", path.c_str());
    return kErrLockTimeout;
}

ResourceLock::~ResourceLock() {
    if (entry_ < 0) return;
    Held &e = g_held[static_cast<size_t>(entry_)];
    if (--e.holds > 0) return;
    e.holds = 0;
    // Closing the only handle of the open file description releases the flock.
    (void)e.fd.reset();  // a read-only handle: nothing is lost when close reports an error
}

void ResourceLockResetInChild() {
    for (Held &e : g_held) {
        // No LOCK_UN: the handle is shared with the parent, which still holds the lock.
        (void)e.fd.reset();  // the child's copy only; closing it releases nothing
        e.holds = 0;
    }
}

}  // namespace vlibc
