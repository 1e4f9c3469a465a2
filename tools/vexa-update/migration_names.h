// The names of the migration actions the two migration tables hold, for showing a plan.
#pragma once

#include "updater/migration/update_config.h"

namespace vexa_update {

// "UpdateTimeZone" for UpdateTimeZone; null for an action without a public name.
const char *MigrationActionName(UpdateConfigAction action);

}  // namespace vexa_update
