/*
 * Tells whether an absolute path leads to a directory, with symbolic links followed.
 */
#include <sys/stat.h>

#include <cstring>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"

namespace {
static constexpr const char *kModule = "file_check_dir";
}

// "/volume1/x" -> 1 when it is a directory; "/" alone, "volume1" or "" -> 0 (refused).
int VLIBCFileCheckDir(const char *path) {
    if (path == nullptr || std::strlen(path) < 2 || path[0] != '/') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Parameters error. %s", VLIBCErrFormat().c_str());
        return 0;
    }
    struct stat st;
    // A missing path is an ordinary 0: nothing is logged and the error record keeps its earlier
    // contents.
    if (::stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
