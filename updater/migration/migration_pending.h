// Placeholders of migration actions whose group is not built yet. A placeholder must never
// look like it worked: it logs at error priority, returns -1 (so a -c run exits 255) and
// notes that it ran, so that an update run, which ignores the dispatcher's result, cannot
// report success either (the update run asks UpdateConfigPendingActionRan through
// UpdatePendingStageRan, updater/stages.h).
//
// A placeholder group, e.g. pending_network.cpp:
//   namespace { constexpr const char *kModule = "updater_lib"; }
//   int MigrateDomainDns() {
//       UPDT_PENDING_ACTION("MigrateDomainDns");
//       return -1;
//   }
#pragma once

#include <syslog.h>

// Process-wide; never cleared.
void UpdateConfigPendingActionNote();
bool UpdateConfigPendingActionRan();

#define UPDT_PENDING_ACTION(name)                                                              \
    do {                                                                                       \
        UpdateConfigPendingActionNote();                                                       \
        syslog(LOG_ERR, "%s:%d %s is not available in this build", kModule, __LINE__, (name)); \
    } while (0)
