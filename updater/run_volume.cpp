// The volume path of the current run, held process-wide so that the stage modules (boot
// image backup and restore) and the cleanup read the one value the command line gave,
// without depending on the update driver itself.
#include "updater/update_run.h"

namespace {

char g_volumePath[32] = "/volume1";

}  // namespace

const char *UpdateRunVolumePath() { return g_volumePath; }

char (&UpdateRunVolumeSetting())[32] { return g_volumePath; }
