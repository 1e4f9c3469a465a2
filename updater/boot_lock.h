// Exclusive, mounted access to one boot partition at a time: the system-wide semaphore
// that serialises it, the unlock and lock, and what this process currently holds of it.
//
// Unlock takes the semaphore, raises the kernel's install count (by writing "1" to
// /proc/sys/kernel/vexa_install_flag) and mounts the partition at /tmp/bootmnt; lock
// unmounts it, lowers the count ("0") and gives the semaphore back. Lock gives back only
// what the unlock before it took: a semaphore that could not be taken is not signalled, and
// a count that could not be raised is not lowered. So after every unlock/lock pair the
// semaphore is back at 1 (never above) and the count where it was, whatever failed on the
// way.
#pragma once

// Whether the appliance boots from boot partitions (/dev/vexaboot1 and 2): always, on the
// x86 appliances this program is built for.
bool VEXABootPartitionsExist();

// Mounts `device` (null: /dev/vexaboot2) at /tmp/bootmnt, taking the semaphore and raising
// the install count first. 0 mounted, -1 not (whatever it took is given back then).
int VEXABootUnlock(const char *device = nullptr);
// Unmounts /tmp/bootmnt and gives back what the unlock before it took. Always 0.
int VEXABootLock(const char *device = nullptr);

// The semaphore set of key 0x72669799 (one semaphore). 1 on success, 0 on failure.
// Get creates the set with value 1 when it does not exist yet, else opens it as it is.
[[nodiscard]] int VEXABootSemGet(int *id);
// Takes the semaphore (blocks while another process holds it); the kernel gives it back
// if this process ends first (SEM_UNDO).
[[nodiscard]] int VEXABootSemWait();
[[nodiscard]] int VEXABootSemSignal();

// Before a run unlocks the boot partition: a boot partition (/dev/vexaboot*) that a process
// which has ended left mounted at /tmp/bootmnt (killed while it held the partition) is
// unmounted, so that the unlock can mount it again instead of failing on a busy mount
// point. It waits for the semaphore like an unlock, so a partition mounted by a holder
// that is still running is never touched (the wait lasts until that holder locks), and
// gives it back at once. Anything else mounted there is left. Returns the number of
// mounts taken away, -1 when the semaphore cannot be taken (nothing is touched then).
[[nodiscard]] int VEXABootLeftMountRelease();

namespace boot_lock {

inline constexpr const char *kMountPoint = "/tmp/bootmnt";
inline constexpr const char *kDefaultDevice = "/dev/vexaboot2";
inline constexpr const char *kInstallFlag = "/proc/sys/kernel/vexa_install_flag";

// What the last unlock of this process took and the next lock must give back.
struct Held {
    bool semaphore = false;
    bool installCount = false;
};
Held &HeldByThisProcess();

// Writes one character ('1' raises the install count, '0' lowers it) to the install flag.
enum class FlagWrite { kDone, kOpenFailed, kWriteFailed };
[[nodiscard]] FlagWrite WriteInstallFlag(char value);

// The end of every lock and of a failing unlock: lowers the count and signals the
// semaphore when this process raised and took them.
void LockTail();

}  // namespace boot_lock
