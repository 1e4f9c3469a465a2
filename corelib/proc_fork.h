// Forking workers.
#pragma once

#include <sys/types.h>

// fork(2): the child's pid in the parent, 0 in the child (whose standard streams are put
// on /dev/null), -1 when fork fails.
pid_t VLIBCProcFork();

// Starts a detached worker: 1 in the caller, 0 in a grandchild that has been re-parented
// away from the caller (standard streams on /dev/null, one second after its start), -1
// when the first fork fails.
int VLIBCProcForkNoWaitChild();
