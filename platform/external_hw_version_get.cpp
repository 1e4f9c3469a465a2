/*
 * Reads the first line of a version file and cuts it at the first "-j"; a line without that mark
 * keeps its newline if it was read whole.
 */
#include <cstdio>
#include <cstring>

#include "corelib/fd.h"
#include "platform/hw_identity.h"

int VEXAHWVersionGetIn(const char *path, char *buf, int size) {
    if (!buf || size <= 0 || !path) return -1;
    vlibc::UniqueFile file(std::fopen(path, "re"));
    if (!file) return -1;
    std::memset(buf, 0, static_cast<size_t>(size));
    if (!std::fgets(buf, size, file.get())) return -1;
    if (char *cut = std::strstr(buf, "-j")) *cut = '\0';
    return 0;
}

int VEXAHWVersionGet(char *buf, int size) { return VEXAHWVersionGetIn(kHWVersionPath, buf, size); }
