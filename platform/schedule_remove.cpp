#include "corelib/err.h"
#include "corelib/log.h"
#include "platform/schedule.h"

namespace {
static constexpr const char *kModule = "schedule_remove";

int Remove(const char *op, const char *text, int hup) {
    if (text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (VEXACrontabLineEdit(text, nullptr, hup) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to remove schedule to /etc/crontab", op, __LINE__);
        return -1;
    }
    return 0;
}
}  // namespace

int VEXAScheduleRemove(const char *text) { return Remove("VEXAScheduleRemove", text, 1); }

int VEXAScheduleRemoveNoHup(const char *text) { return Remove("VEXAScheduleRemoveNoHup", text, 0); }
