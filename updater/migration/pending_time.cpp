// Placeholder until the time and NTP migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateTimeZone() {
    UPDT_PENDING_ACTION("UpdateTimeZone");
    return -1;
}

int UpdateNtpToNtpd() {
    UPDT_PENDING_ACTION("UpdateNtpToNtpd");
    return -1;
}

int UpdateNtpdToNtpClient() {
    UPDT_PENDING_ACTION("UpdateNtpdToNtpClient");
    return -1;
}

int UpdateNtpConf() {
    UPDT_PENDING_ACTION("UpdateNtpConf");
    return -1;
}
