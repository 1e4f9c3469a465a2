#include "platform/time_zone.h"

#include <strings.h>
#include <sys/time.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"
#include "corelib/info_kv.h"
#include "platform/conf_file.h"

namespace {

int ReadZone(char *buf, int size, int *len) {
    static constexpr const char *kModule = "zone_get";
    if ((buf == nullptr && size != 0) || len == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char zone[256];
    *len = VLIBCFileGetKeyValue(kInfoConfPath, "timezone", zone, sizeof zone, 0);
    if (*len <= 0) return -1;  // the reader recorded why
    if (buf == nullptr) return 0;
    if (size < *len) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    std::memcpy(buf, zone, static_cast<size_t>(*len));
    return 0;
}
}  // namespace

int VEXAZoneGet(char *buf, int size, int *len) {
    static constexpr const char *kModule = "zone_get";
    if (VLIBCFileLock(kLockVexainfo | kFileLockShared, 5) != 0) {
        VLIBC_SET_ERR(vlibc::kErrLockTimeout);
        return -1;
    }
    int result = ReadZone(buf, size, len);
    if (VLIBCFileUnlock(kLockVexainfo) != 0) {
        VLIBC_SET_ERR(vlibc::kErrUnlock);
        result = -1;
    }
    return result;
}

int VEXAZoneIsDayLightSaving(int *utc) {
    static constexpr const char *kFunc = "VEXAZoneIsDayLightSaving";
    if (utc == nullptr) {
        syslog(LOG_ERR, "%s: parameter error", kFunc);
        return -1;
    }
    char value[64];
    if (VLIBCFileGetKeyValue(kClockPath, "UTC", value, sizeof value, 0) <= 0) {
        syslog(LOG_ERR, "%s: fail to get UTC", kFunc);
        return -1;
    }
    *utc = ::strcasecmp(value, "true") == 0 ? 1 : 0;
    return 0;
}

namespace {
constexpr const char *kLocaltime = "/etc/localtime";
constexpr const char *kTzPath = "/etc/TZ";

// A zone name stays inside the zone folder: relative, no ".." component.
//   "Europe/Berlin" -> true;  "../../etc/shadow", "/etc/passwd", "a/../../b" -> false
bool InsideZoneFolder(std::string_view zone) {
    if (zone.empty() || zone.front() == '/') return false;
    size_t start = 0;
    while (start <= zone.size()) {
        const size_t slash = zone.find('/', start);
        const std::string_view part =
            zone.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// The failure line of a rewrite that did not commit: the flush, sync and close lines, or
// the step by its name.
void LogCommitFailure(const vlibc::FileRewrite &rw, const char *module) {
    const char *step = rw.failed_step() ? rw.failed_step() : "open";
    if (std::strcmp(step, "write") == 0) step = "fflush";
    if (std::strcmp(step, "close") == 0) step = "fclose";
    syslog(LOG_ERR, "%s(%d): %s failed", module, __LINE__, step);
}

// Writes the zone's short text to /etc/TZ when the zone list has one.
void WriteShortZone(const char *zone) {
    static constexpr const char *kModule = "zone_set";
    char short_zone[80];
    if (VLIBCFileGetKeyValue(kZoneListPath, zone, short_zone, sizeof short_zone, 0) <= 0) {
        syslog(LOG_ERR, "%s (%d) Failed to get the short zone [%s] from [%s]", kModule, __LINE__, zone,
               kZoneListPath);
        return;
    }
    vlibc::FileRewrite rw;
    if (vlibc::ReplaceFileContents(kTzPath, std::string(short_zone) + "\n", &rw) != 0)
        LogCommitFailure(rw, kModule);  // the zone itself is set; /etc/TZ keeps its old text
}

int Fail(int code, int line) {
    static constexpr const char *kModule = "zone_set";
    VLIBCErrSet(code, kModule, line);
    (void)VLIBCFileUnlock(kLockVexainfo);  // the failure is already being reported
    return -1;
}
}  // namespace

int VEXAZoneSet(const char *zone, int utc) {
    static constexpr const char *kFunc = "VEXAZoneSet";
    if (VLIBCFileLock(kLockVexainfo | kFileLockExclusive, 5) != 0) {
        syslog(LOG_ERR, "%s(%d): lock file failed", kFunc, __LINE__);
        return -1;
    }
    if (zone == nullptr) {
        syslog(LOG_ERR, "%s(%d): szZone input null", kFunc, __LINE__);
        return Fail(vlibc::kErrBadParam, __LINE__);
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s%s", kZoneInfoDir, zone);
    if (!InsideZoneFolder(zone) || VLIBCFileIsRegular(path) != 1) {
        syslog(LOG_ERR, "%s(%d): stat [%s] failed", kFunc, __LINE__, path);
        return Fail(vlibc::kErrBadParam, __LINE__);
    }
    // The zone file replaces /etc/localtime whole (a link there is replaced, not written
    // through), so a failed copy leaves the old zone in force.
    std::string compiled;
    vlibc::FileRewrite copy;
    if (!vexa::ReadWholeFile(path, &compiled) ||
        vlibc::ReplaceFileContents(kLocaltime, compiled, &copy) != 0) {
        // The step's line names the copy as the command line it stands for.
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, "/bin/cp -f \"%s\" \"%s\" > /dev/null 2>&1", path, kLocaltime);
        syslog(LOG_ERR, "%s(%d): call system[%s] failed", kFunc, __LINE__, cmd);
        return Fail(vlibc::kErrConvert, __LINE__);
    }
    if (VLIBCFileSetKeyValue(kInfoConfPath, "timezone", zone, "%s=\"%s\"\n") != 1)
        syslog(LOG_ERR, "%s(%d): set key value failed for timezone [%s]", kFunc, __LINE__, zone);
    WriteShortZone(zone);

    char clock[512];
    std::snprintf(clock, sizeof clock, "ZONE=Timezone/%s\nUTC=%s\nARC=false\n", zone,
                  utc == 1 ? "true" : "false");
    vlibc::FileRewrite rw;
    const int code = vlibc::ReplaceFileContents(kClockPath, clock, &rw);
    if (code == vlibc::kErrOpen || code == vlibc::kErrStat) {
        syslog(LOG_ERR, "%s(%d): fopen SZF_CLOCK_TMP failed", kFunc, __LINE__);
        (void)VLIBCFileUnlock(kLockVexainfo);  // reporting the failure already
        return -1;
    }
    if (code != 0) {
        LogCommitFailure(rw, kFunc);
        return Fail(vlibc::kErrWrite, __LINE__);
    }

    // The process and the kernel follow the new zone. Without the right to set the
    // kernel's zone (a container, a test appliance) the files are still what counts.
    ::tzset();
    struct timezone tz {};
    tz.tz_minuteswest = static_cast<int>(::timezone / 60);
    tz.tz_dsttime = 0;
    (void)::settimeofday(nullptr, &tz);
    (void)VLIBCFileUnlock(kLockVexainfo);  // the zone is set; a failed release changes nothing
    return 1;
}

int VEXATimeUpdateConf(const char *text, const char *line) {
    return VEXAConfLineEdit(kNtpConfPath, "ntp.conf", text, line);
}
