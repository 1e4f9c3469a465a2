/*
 * Makes a new, empty, owner-only file at a path, first removing a file or link of that name. The
 * descriptor is closed again, so success leaves just the name for the caller to open.
 */
#include "corelib/file_scratch_create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"

namespace {
static constexpr const char *kModule = "file_scratch_create";
}

int VLIBCFileScratchCreate(const char *path) {
    if (path == nullptr || path[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // unlink removes a symbolic link itself, never what it points to.
        if (::unlink(path) != 0 && errno != ENOENT) break;
        // O_EXCL refuses an existing name, even a dangling link, so success means this call made
        // the file.
        vlibc::UniqueFd fd(
            ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (fd) {
            if (fd.reset() == 0) return 0;
            break;
        }
        if (errno != EEXIST) break;  // EEXIST: planted again since the removal
    }
    VLOG_ERR("cannot create the scratch file %s, errno=%m", path);
    VLIBC_SET_ERR(vlibc::kErrOpen);
    return -1;
}
