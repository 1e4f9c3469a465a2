// Dynamic DNS: the heartbeat of the account with the maker's own provider is switched on.
#include "updater/migration/ddns_migration.h"

#include <cstdio>

#include "corelib/log.h"
#include "platform/ddns.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UpdateDDNSConf() {
    VEXA_DDNS_ACCOUNT account{};
    if (VEXADDNSConfigGet("Vexatech", &account) <= 0) return 0;
    std::snprintf(account.enable_heartbeat, sizeof account.enable_heartbeat, "%s", "yes");
    if (VEXADDNSConfigSet("Vexatech", &account) == 0) {
        VLOG_ERR("UpdateDDNSConf for Vexatech Success\n");
    } else {
        VLOG_ERR("UpdateDDNSConf for Vexatech Failed\n");
    }
    return 0;
}
