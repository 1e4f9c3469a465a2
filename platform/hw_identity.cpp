/*
 * Reads the board's revision and model, each from the first line of its own kernel file, into the
 * caller's buffer. The short forms supply the path and the In forms do the work, zeroing the
 * buffer only once the file is open, so an earlier failure leaves its contents untouched.
 */
#include "platform/hw_identity.h"

#include <cstdio>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/string_util.h"

int VEXAHWRevisionGetIn(const char *path, char *buf, int size) {
    static constexpr const char *kModule = "external_hw_revision_get";
    if (!buf || size <= 0 || !path) {
        VLOG_ERR("parameter error.");
        return -1;
    }
    vlibc::UniqueFile file(std::fopen(path, "re"));
    if (!file) {
        VLOG_ERR("can't open %s.", path);
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(size));
    // A line that does not fit is cut: size 3 turns "r12\n" into "r1".
    if (!std::fgets(buf, size, file.get())) {
        VLOG_ERR("file is empty, assuming the first revision.");
        return 0;
    }
    if (VLIBCStrTrimSpace(buf, nullptr) < 0) {
        VLOG_ERR("VLIBCStrTrimSpace() failed!");
        return -1;
    }
    return 0;
}

int VEXAHWRevisionGet(char *buf, int size) { return VEXAHWRevisionGetIn(kHWRevisionPath, buf, size); }

int VEXAHWVersionGetIn(const char *path, char *buf, int size) {
    if (!buf || size <= 0 || !path) return -1;
    vlibc::UniqueFile file(std::fopen(path, "re"));
    if (!file) return -1;
    std::memset(buf, 0, static_cast<size_t>(size));
    if (!std::fgets(buf, size, file.get())) return -1;
    // The cut also drops the line feed that fgets keeps.
    if (char *cut = std::strstr(buf, "-j")) *cut = '\0';
    return 0;
}

int VEXAHWVersionGet(char *buf, int size) { return VEXAHWVersionGetIn(kHWVersionPath, buf, size); }
