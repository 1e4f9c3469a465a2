// Placeholder until the notification password migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateEventPassToCrypted() {
    UPDT_PENDING_ACTION("UpdateEventPassToCrypted");
    return -1;
}

int UpdateEventPassRecode() {
    UPDT_PENDING_ACTION("UpdateEventPassRecode");
    return -1;
}

int UpdateSmsPasswd() {
    UPDT_PENDING_ACTION("UpdateSmsPasswd");
    return -1;
}
