// The names of the shared folders.
#include <sys/stat.h>
#include <cerrno>

#include "corelib/err.h"
#include "corelib/file_section.h"
#include "corelib/sz_list.h"
#include "platform/share.h"

namespace {
constexpr const char *kModule = "share_enum";
}

int VEXAShareEnum(VLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    struct stat st;
    // Only ENOENT ends here, and names already in the list still count: a list holding 2 returns
    // 2. Any other stat failure goes on to the reader.
    if (::stat(kShareDbPath, &st) != 0 && errno == ENOENT) return (*list)->count;
    return VLIBCFileEnumSection(kShareDbPath, list);
}
