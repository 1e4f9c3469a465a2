// Placeholder until the dynamic-DNS migrations are built: each action fails loudly
// (migration_pending.h). Delete this file when the real group arrives.
#include "updater/migration/migration_actions.h"
#include "updater/migration/migration_pending.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateDDNSConf() {
    UPDT_PENDING_ACTION("UpdateDDNSConf");
    return -1;
}
