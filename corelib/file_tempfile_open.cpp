#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "corelib/err.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"

namespace {
static constexpr const char *kModule = "file_tempfile_open";
}

FILE *VLIBCFileTempfileOpen(char *tmpl) {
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
