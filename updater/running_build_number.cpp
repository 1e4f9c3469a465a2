/*
 * Reads a build number from a key-value version file and sets *build only when the whole value is
 * digits that fit a long.
 */
#include "updater/running_build_number.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "corelib/file_kv.h"

bool RunningBuildNumberIn(const char *version_file, int buffer_size, long *build) {
    if (!version_file || buffer_size <= 1 || !build) return false;
    std::vector<char> buf(static_cast<size_t>(buffer_size), '\0');
    if (VLIBCFileGetKeyValue(version_file, "buildnumber", buf.data(), buffer_size, 0) <= 1)
        return false;  // missing, unreadable, too long, or empty
    // strtol by itself would accept a sign, leading blanks or trailing text, reading "2655-1" as
    // 2655.
    for (const char *p = buf.data(); *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtol leaves errno alone on success, so an older ERANGE would otherwise reject a good
    // value.
    errno = 0;
    const long value = std::strtol(buf.data(), nullptr, 10);
    if (errno == ERANGE) return false;
    *build = value;
    return true;
}

bool RunningBuildNumber(int buffer_size, long *build) {
    return RunningBuildNumberIn(kRunningVersionFile, buffer_size, build);
}
