/*
 * Copies the "timezone" value of the system's info file to the caller while holding a shared lock
 * on that file.
 */
#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/info_kv.h"
#include "platform/time_zone.h"

namespace {

constexpr const char *kModule = "zone_get";

int ReadZone(char *buf, int size, int *len) {
    // A null `buf` is accepted only with size 0, which asks for the length alone.
    if ((buf == nullptr && size != 0) || len == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char zone[256];
    *len = VLIBCFileGetKeyValue(kInfoConfPath, "timezone", zone, sizeof zone, 0);
    if (*len <= 0) return -1;  // the reader recorded why
    if (buf == nullptr) return 0;
    // `*len` is already set here, so a refused caller knows the size to retry with.
    if (size < *len) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    std::memcpy(buf, zone, static_cast<size_t>(*len));
    return 0;
}

}  // namespace

int VEXAZoneGet(char *buf, int size, int *len) {
    if (VLIBCFileLock(kLockVexainfo | kFileLockShared, 5) != 0) {
        VLIBC_SET_ERR(vlibc::kErrLockTimeout);
        return -1;
    }
    int result = ReadZone(buf, size, len);
    // A failed unlock turns even a good read into -1.
    if (VLIBCFileUnlock(kLockVexainfo) != 0) {
        VLIBC_SET_ERR(vlibc::kErrUnlock);
        result = -1;
    }
    return result;
}
