#include <fcntl.h>
#include <sys/stat.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock.h"
#include "corelib/log.h"

namespace {
static constexpr const char *kModule = "file_touch";
}

int VLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        VLOG_ERR("Bad parameters");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    struct stat st;
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;
    // No O_TRUNC: a file that appears between the stat and the open keeps its contents.
    // O_NONBLOCK keeps a FIFO at `path` from hanging the call; it is then refused below.
    vlibc::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || fd.reset() != 0) {
        VLOG_ERR("file exist: %s, errno=%m", path);
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    return 0;
}
