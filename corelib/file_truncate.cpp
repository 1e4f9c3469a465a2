#include <fcntl.h>
#include <unistd.h>

#include "corelib/fd.h"
#include "corelib/file_lock.h"

void VLIBCFileTruncate(const char *path) {
    if (path == nullptr) return;
    // Without O_CREAT: emptying a file that is not there has nothing to do.
    vlibc::UniqueFd fd(::open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return;
    (void)::fsync(fd.get());  // no result to report: the file is already empty
    (void)fd.reset();         // same
}
