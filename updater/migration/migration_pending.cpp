/*
 * Holds the flag in one source file, so placeholder groups share a single copy.
 */
#include "updater/migration/migration_pending.h"

namespace {
bool g_pendingActionRan = false;
}

void UpdateConfigPendingActionNote() {
    g_pendingActionRan = true;
}

bool UpdateConfigPendingActionRan() {
    return g_pendingActionRan;
}
