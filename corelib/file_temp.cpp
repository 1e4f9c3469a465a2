// VLIBCFileTempfileOpen and VLIBCFileScratchCreate. Each function logs and records failures
// under its own module name.
#include "corelib/file_temp.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"

FILE *VLIBCFileTempfileOpen(char *tmpl) {
    static constexpr const char *kModule = "file_tempfile_open";
    if (tmpl == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    // mkostemp creates the file with O_EXCL (never an existing file or a planted link),
    // mode 0600, and rewrites the six X of `tmpl` with the name it chose.
    int fd = ::mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0) {
        VLOG_ERR("mkostemp(%s) failed, errno=%m", tmpl);
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return nullptr;
    }
    FILE *f = ::fdopen(fd, "w");
    if (f == nullptr) {
        VLOG_ERR("fdopen(%s) failed, errno=%m", tmpl);
        (void)::close(fd);     // nothing was written through it
        (void)::unlink(tmpl);  // do not leave the empty file behind
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return nullptr;
    }
    return f;
}

int VLIBCFileScratchCreate(const char *path) {
    static constexpr const char *kModule = "file_scratch_create";
    if (path == nullptr || path[0] == '\0') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        // unlink removes a symbolic link itself, never what it points to.
        if (::unlink(path) != 0 && errno != ENOENT) break;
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
