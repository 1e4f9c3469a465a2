#include "updater/patch_file_check.h"

#include <sys/stat.h>

#include "corelib/log.h"

namespace {
constexpr const char *kModule = "patch_file_check";
}

int UPDTPatchFileCheck(const char *path, PatchItemKind kind) {
    if (!path) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        VLOG_ERR("%s is a symbolic link: refused", path);
        return -1;
    }
    if (kind == PatchItemKind::kFolder && !S_ISDIR(st.st_mode)) {
        VLOG_ERR("%s is not a folder: refused", path);
        return -1;
    }
    if (kind == PatchItemKind::kFile && !S_ISREG(st.st_mode)) {
        VLOG_ERR("%s is not a regular file: refused", path);
        return -1;
    }
    return 0;
}
