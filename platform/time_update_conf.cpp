/*
 * Binds the shared line editor to the NTP daemon's configuration file.
 */
#include "platform/schedule.h"
#include "platform/time_zone.h"

int VEXATimeUpdateConf(const char *text, const char *line) {
    return VEXAConfLineEdit(kNtpConfPath, "ntp.conf", text, line);
}
