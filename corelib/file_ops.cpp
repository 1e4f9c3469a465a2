// Small file helpers. Each function logs and records failures under its own module name.
#include "corelib/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"

int VLIBCFileTouch(const char *path) {
    static constexpr const char *kModule = "file_touch";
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

int VLIBCFileIsRegular(const char *path) {
    struct stat st;
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

// "/volume1/x" -> 1 when it is a directory; "/" alone, "volume1" or "" -> 0 (refused).
int VLIBCFileCheckDir(const char *path) {
    static constexpr const char *kModule = "file_check_dir";
    if (path == nullptr || std::strlen(path) < 2 || path[0] != '/') {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Parameters error. %s", VLIBCErrFormat().c_str());
        return 0;
    }
    struct stat st;
    if (::stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

void VLIBCFileTruncate(const char *path) {
    if (path == nullptr) return;
    // Without O_CREAT: emptying a file that is not there has nothing to do.
    vlibc::UniqueFd fd(::open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return;
    (void)::fsync(fd.get());  // no result to report: the file is already empty
    (void)fd.reset();         // same
}

// Thin wrappers over the system calls, under the library's names.
int VLIBCFileRemove(const char *path) { return std::remove(path); }
int VLIBCFileRename(const char *from, const char *to) { return std::rename(from, to); }
int VLIBCFileUnlink(const char *path) { return ::unlink(path); }
