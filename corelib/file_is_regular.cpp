/*
 * Follows links to test for a regular file; null or a failed stat gives 0.
 */
#include <sys/stat.h>

#include "corelib/file_lock.h"

int VLIBCFileIsRegular(const char *path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}
