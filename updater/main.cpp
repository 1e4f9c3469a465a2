/*
 * Opens the syslog connection, then lets UpdateRun determine the exit status.
 */
#include <syslog.h>

#include "updater/update_run.h"

int main(int argc, char **argv) {
    ::openlog("updater", LOG_PID, LOG_USER);
    return UpdateRun(argc, argv);
}
