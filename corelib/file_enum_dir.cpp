#include "corelib/file_enum_dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "corelib/err.h"
#include "corelib/file_line.h"
#include "corelib/log.h"
#include "corelib/sz_list.h"

namespace {

static constexpr const char *kModule = "file_enum_dir";
constexpr int kListDirs = 0x40;
constexpr int kListFiles = 0x80;

struct DirCloser {
    void operator()(DIR *d) const { (void)::closedir(d); }  // read-only: nothing to lose
};

}  // namespace

// "/usr/libexec/plugins", no pattern, flags 0x80 -> the regular files in directory order
// ("a.sh", "b.sh"); flags 0x40 -> the subdirectories; with pattern ".sh" and flags 0x84
// -> only names ending in ".sh". Links are followed: a link to a file counts as a file.
int VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **list, int flags) {
    if (dir == nullptr || list == nullptr || *list == nullptr || flags < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir));  // opendir sets O_CLOEXEC itself
    if (!d) {
        VLOG_ERR("opendir %s failed, errno=%m", dir);
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    int kinds = flags & (kListDirs | kListFiles);
    if (kinds == 0) kinds = kListDirs | kListFiles;
    while (const struct dirent *ent = ::readdir(d.get())) {
        const std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = std::string(dir) + "/" + name;
        struct stat st;
        if (::stat(full.c_str(), &st) != 0) continue;  // vanished, or a dangling link
        const bool wanted =
            (S_ISDIR(st.st_mode) && (kinds & kListDirs)) || (S_ISREG(st.st_mode) && (kinds & kListFiles));
        if (!wanted) continue;
        if (pattern != nullptr && VLIBCFileLineMatch(name.c_str(), pattern, flags) != 1) continue;
        if (VLIBCSzListPush(list, name.c_str()) < 0) return -1;  // the push recorded why
    }
    return (*list)->count;
}
