/*
 * Flushes the volume's file system through a directory opened on it, then the two partitions
 * through their device nodes; every step runs even when an earlier one failed, since none returns
 * a result.
 */
#include "updater/update_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "corelib/fd.h"
#include "corelib/log.h"

namespace {
constexpr const char *kModule = "updater";

// O_DIRECTORY makes the open fail for a path that isn't a directory.
void SyncFileSystemOf(const char *path) {
    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::syncfs(fd.get()) != 0) VLOG_ERR("fail to sync %s [%m]", path);
}

void FlushDevice(const char *device) {
    vlibc::UniqueFd fd(::open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) VLOG_ERR("fail to sync %s [%m]", device);
        return;
    }
    if (::fsync(fd.get()) != 0) VLOG_ERR("fail to sync %s [%m]", device);
}
}  // namespace

void UpdateSyncFileSystem(const char *path) {
    if (path && *path) SyncFileSystemOf(path);
}

void UpdateSyncToDisk(const char *volume) {
    UpdateSyncFileSystem(volume);
    FlushDevice("/dev/vexaboot2");
    FlushDevice("/dev/vexaboot1");
}
