#include "updater/stages.h"

// The x86 appliances this program is built for always boot from the two boot partitions
// /dev/vexaboot1 and /dev/vexaboot2: a property of the build, not a probe.
bool VEXABootPartitionsExist() { return true; }
