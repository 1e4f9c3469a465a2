/*
 * Judges a patch item by the type of the entry itself, without following links. Only a link meant
 * to be copied by content is resolved further, and it passes if its final target is a regular file
 * under the item's real folder.
 */
#include "updater/patch_file_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "corelib/log.h"

namespace {
constexpr const char *kModule = "patch_file_check";

// Whether the link `path` leads (through any further links) to something inside the folder
// that holds it.
bool LeadsIntoItsFolder(const char *path) {
    const std::string item = path;
    const size_t slash = item.rfind('/');
    // "zImage" gives ".", "/zImage" gives "/" and "images/zImage" gives "images".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : item.substr(0, slash);
    char *real_folder = ::realpath(folder.c_str(), nullptr);
    char *real_target = ::realpath(path, nullptr);
    bool inside = false;
    if (real_folder != nullptr && real_target != nullptr) {
        std::string prefix = real_folder;
        // The closing slash stops a sibling from matching: "/tmp/patch2/x" does not start with
        // "/tmp/patch/". The root already ends in one.
        if (prefix.back() != '/') prefix += '/';
        inside = std::string(real_target).starts_with(prefix);
    }
    std::free(real_folder);
    std::free(real_target);
    return inside;
}
}  // namespace

int UPDTPatchFileCheck(const char *path, PatchItemKind kind) {
    if (!path) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0) return -1;
    if (S_ISLNK(st.st_mode)) {
        if (kind == PatchItemKind::kCopiedFile && LeadsIntoItsFolder(path)) {
            // stat follows the link and overwrites st, so the type tested here is the target's.
            if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return 0;
            VLOG_ERR("%s is not a regular file: refused", path);
            return -1;
        }
        VLOG_ERR("%s is a symbolic link: refused", path);
        return -1;
    }
    if (kind == PatchItemKind::kFolder && !S_ISDIR(st.st_mode)) {
        VLOG_ERR("%s is not a folder: refused", path);
        return -1;
    }
    if (kind != PatchItemKind::kFolder && !S_ISREG(st.st_mode)) {
        VLOG_ERR("%s is not a regular file: refused", path);
        return -1;
    }
    return 0;
}
