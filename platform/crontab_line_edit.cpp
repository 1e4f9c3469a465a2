/*
 * Edits one crontab line under the crontab lock, then restores mode 0644 and, on request, signals
 * the cron daemon. A failed lock or edit ends the call; later failures are logged and the result
 * stays 0.
 */
#include <sys/stat.h>

#include "corelib/err.h"
#include "corelib/file_lock_resource.h"
#include "corelib/log.h"
#include "platform/schedule.h"

namespace {
static constexpr const char *kModule = "crontab_line_edit";
}

int VEXACrontabLineEdit(const char *text, const char *line, int hup) {
    if (text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Declared at function scope so that it outlives the edit, the chmod and the hang-up.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kModule, __LINE__, code);
        return -1;
    }
    if (VEXAConfLineEdit(kCrontabPath, "crontab", text, line) != 0) return -1;
    if (::chmod(kCrontabPath, 0644) != 0) {
        // The edit itself is done and the daemon reads the file as root anyway.
        syslog(LOG_WARNING, "%s (%d) chmod %s failed: %m", kModule, __LINE__, kCrontabPath);
    }
    if (hup == 1 && VEXACrondHup() != 0) syslog(LOG_ERR, "%s (%d) Failed to hup crond", kModule, __LINE__);
    return 0;
}
