// Placeholder until the archive staging module is built: nothing is staged.
#include "updater/pending/pending_stage.h"
#include "updater/stages.h"

namespace {
constexpr const char *kModule = "archive_staging";
}

int StageSystemArchive(const char *, const char *, const PatchVersionRecord *, int) {
    UPDT_PENDING_STAGE("StageSystemArchive");
    return -1;
}
