// Shell commands of the update run's stages and of the configuration migrations.
#include "updater/execute.h"

#include <sys/wait.h>

#include "corelib/log.h"
#include "corelib/proc_exec.h"

namespace {
constexpr const char *kModule = "updater_lib";
}

int UPDTExecuteStatus(const char *cmd) {
    if (cmd == nullptr) return -1;
    const int status = VLIBCProcSystem(cmd);
    // The exit status is defined only for a shell that exited, so WIFEXITED has to come before
    // WEXITSTATUS.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int UPDTExecute(const char *cmd) {
    // Tested here although UPDTExecuteStatus tests it too: otherwise null would reach the log's
    // %s.
    if (cmd == nullptr) return -1;
    const int ret = UPDTExecuteStatus(cmd);
    if (ret == 0) return 0;
    VLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd, ret);
    return -1;
}
