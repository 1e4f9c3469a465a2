// Exclusive locks on shared files that the fixed lock table does not name.
//
// The lock table of file_lock.h has one bit per resource and no free bit left. Files that
// several programs rewrite as a whole (the system crontab, the scheduler's task store) are
// serialized here instead, each through a dedicated lock file "<lock dir>/<name>" in the
// same directory as the table's files ("/tmp/lock/"). A lock file is created on first use
// and never renamed or removed, so every process always locks the same inode.
//
// Inside one process a resource lock is re-entrant: a second hold of the same name only
// counts, and the flock is released with the last hold. So an operation that holds the
// crontab lock may call another one that takes it again. Not for concurrent threads.
#pragma once

namespace vlibc {

class ResourceLock {
public:
    ResourceLock() = default;
    ResourceLock(const ResourceLock &) = delete;
    ResourceLock &operator=(const ResourceLock &) = delete;
    ~ResourceLock();  // releases the hold, if any

    // Takes an exclusive hold on "<lock dir>/<name>", retrying every 50 ms for up to
    // `seconds` (0: one attempt). `name` is a plain file name ("lock_crontab"). Returns 0;
    // kErrLockDir when the directory cannot be made, kErrOpen when the lock file cannot be
    // opened, kErrLockTimeout when another process kept it, kErrBadParam for a bad name or
    // a second Acquire on the same object. Records nothing: the caller records the code.
    [[nodiscard]] int Acquire(const char *name, int seconds);

    bool held() const { return entry_ >= 0; }

private:
    int entry_ = -1;  // index into the process-wide table of held resource locks
};

// For a freshly forked child only: forgets the holds inherited from the parent without
// releasing them (as VLIBCFileLockResetInChild does for the table).
void ResourceLockResetInChild();

}  // namespace vlibc
