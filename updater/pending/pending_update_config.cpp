// Placeholder until the configuration-migration dispatcher is built: no migration runs.
// The checks of its arguments are the dispatcher's own first steps and already hold, so
// that a caller's mistake is told apart from the missing migrations.
#include <cstring>

#include "corelib/log.h"
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "updater_lib";

// Stage names as the dispatcher accepts them: exact, case-sensitive, whole strings.
constexpr const char *kStageNames[] = {"before_network_start", "before_space_assemble",
                                       "before_scemd_start", "before_service_start", "all"};

}  // namespace

int UpdateConfigByEvent(const char *version_file, const char *stage, int) {
    if (!version_file || version_file[0] == '\0' || !stage) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    bool known = false;
    for (const char *name : kStageNames) known = known || std::strcmp(stage, name) == 0;
    if (!known) {
        VLOG_ERR("bad parameters: %s", stage);
        return -1;
    }
    UPDT_PENDING_STAGE("UpdateConfigByEvent");
    return -1;
}
