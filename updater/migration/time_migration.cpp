// Time and NTP migrations: the configured time zone applied again, the time-sync settings
// renamed, and the NTP daemon's configuration cut down to one preferred server.
#include "updater/migration/time_migration.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "corelib/file_ops.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "platform/schedule.h"
#include "platform/time_zone.h"

namespace {

constexpr const char *kModule = "updater_lib";
constexpr const char *kQuotedFormat = "%s=\"%s\"\n";

}  // namespace

int UpdateTimeZone() {
    char zone[256];
    std::unique_ptr<char[]> longer;
    const char *chosen = zone;
    int len = 0;
    if (VEXAZoneGet(zone, sizeof zone, &len) != 0) {
        // A zone longer than the usual buffer: ask again with room for it.
        if (VLIBCErrGet() != vlibc::kErrBufferTooSmall || len <= static_cast<int>(sizeof zone)) {
            VLOG_ERR("get timezone failed");
            return -1;
        }
        longer.reset(new (std::nothrow) char[static_cast<size_t>(len)]);
        if (!longer || VEXAZoneGet(longer.get(), len, &len) != 0) {
            VLOG_ERR("get timezone failed");
            return -1;
        }
        chosen = longer.get();
    }
    syslog(LOG_WARNING, "update zoneinfo: %s", chosen);
    int utc = 0;
    if (VEXAZoneIsDayLightSaving(&utc) != 0) utc = 0;
    if (VEXAZoneSet(chosen, utc) != 1) {
        VLOG_ERR("set timezone failed");
        return -1;
    }
    return 0;
}

int UpdateNtpToNtpd() {
    int result = 0;
    char value[32];
    if (VLIBCFileGetKeyValue(kInfoConfPath, "run_ntpdate", value, sizeof value, 0) < 1) {
        VLOG_ERR("Failed to get run_ntpdate in /etc/vexainfo.conf.%s", VLIBCErrFormat().c_str());
    } else {
        if (VLIBCFileSetKeyValue(kInfoConfPath, "run_ntpd", value, kQuotedFormat) != 1) {
            VLOG_ERR("Failed to add run_ntpd in /etc/vexainfo.conf.%s", VLIBCErrFormat().c_str());
            result = -1;
        }
        if (VLIBCFileRemoveKey(kInfoConfPath, "run_ntpdate") < 0) {
            VLOG_ERR("Failed to remove run_ntpdate in /etc/vexainfo.conf.%s", VLIBCErrFormat().c_str());
            result = -1;
        }
    }
    VLOG_ERR("updater: %s, err=%d", "UpdateNtpToNtpd", result);
    return result;
}

int UpdateNtpdToNtpClient() {
    int result = 0;
    char value[32];
    if (VLIBCFileGetKeyValue(kInfoConfPath, "run_ntpd", value, sizeof value, 0) < 1) {
        VLOG_ERR("Failed to get run_ntpd in /etc/vexainfo.conf. %s", VLIBCErrFormat().c_str());
    } else {
        if (VLIBCFileSetKeyValue(kInfoConfPath, "run_ntp_client", value, kQuotedFormat) != 1) {
            VLOG_ERR("Failed to add run_ntp_client in /etc/vexainfo.conf. %s", VLIBCErrFormat().c_str());
            result = -1;
        }
        if (VLIBCFileRemoveKey(kInfoConfPath, "run_ntpd") < 0) {
            VLOG_ERR("Failed to remove run_ntpd in /etc/vexainfo.conf. %s", VLIBCErrFormat().c_str());
            result = -1;
        }
    }
    if (VLIBCFileSetKeyValue(kInfoConfPath, "run_ntp_server", "no", kQuotedFormat) != 1) {
        VLOG_ERR("Failed to add run_ntp_server in /etc/vexainfo.conf. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    return result;
}

int UpdateNtpConf() {
    if (VEXACrontabLineEdit("/usr/sbin/ntpdate", nullptr, 0) != 0)
        VLOG_ERR("Failed to remove ntpdate in /etc/crontab.%s", VLIBCErrFormat().c_str());
    if (VLIBCFileIsRegular(kNtpConfPath) != 1) return 0;

    if (VEXATimeUpdateConf("logfile", nullptr) != 0)
        VLOG_ERR("Failed to remove logfile in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
    if (VEXATimeUpdateConf("fudge", nullptr) != 0)
        VLOG_ERR("Failed to remove fudge in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
    if (VEXATimeUpdateConf("driftfile", nullptr) != 0)
        VLOG_ERR("Failed to remove driftfile in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());

    // The server to keep: the one already preferred, else the first one with " prefer"
    // added (room for the longest line the read gives and the suffix, so it is never cut),
    // else the local clock.
    char prefer[128 + sizeof " prefer"] = "";
    const int got_prefer = VLIBCFileGetLine(kNtpConfPath, "prefer", prefer, 128, 0);
    if (got_prefer < 0) {
        prefer[0] = '\0';
        VLOG_ERR("Failed to get prefer line in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
    } else if (got_prefer == 0) {
        char server[128] = "";
        const int got_server = VLIBCFileGetLine(kNtpConfPath, "server", server, sizeof server, 0);
        if (got_server > 0) {
            std::snprintf(prefer, sizeof prefer, "%s prefer", server);
        } else if (got_server < 0) {
            VLOG_ERR("Failed to get server line in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
        } else {
            std::snprintf(prefer, sizeof prefer, "%s", "server 127.127.1.0 prefer");
        }
    }

    // Without a line to keep (it could not be read, e.g. longer than the read allows) the
    // servers stay as they are: removing them would leave the daemon with none.
    if (prefer[0] != '\0') {
        // Every removal shortens the file, so the loop ends.
        for (;;) {
            const int removed = VLIBCFileSetLine(kNtpConfPath, "server", nullptr, 0);
            if (removed == 0) break;
            if (removed < 0) {
                VLOG_ERR("Failed to remove server line in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
                break;
            }
        }
        if (VEXATimeUpdateConf("prefer", prefer) != 0)
            VLOG_ERR("Failed to insert prefer server in /etc/ntp.conf.%s", VLIBCErrFormat().c_str());
    }

    if (VEXATimeUpdateConf("includefile /etc/ntp.conf.pool", nullptr) != 0) {
        VLOG_ERR("Failed to remove includefile /etc/ntp.conf.pool");
        return 0;
    }
    (void)::unlink("/etc/ntp.conf.pool");  // the pool list is no longer read by anything
    return 0;
}
