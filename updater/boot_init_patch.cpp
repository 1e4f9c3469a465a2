// Which of the boot image table's files the bundle in the current directory carries.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "corelib/log.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/patch_file_check.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "boot_init_patch";

}  // namespace

int VEXABootInitPatch() {
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        VEXA_BOOT_PATCH_FILE &f = table.files[i];
        f.backup = kBootNotBackedUp;
        struct stat st;
        if (::access(f.name, F_OK) != 0) {
            f.present = 0;
            if (f.required) {
                VLOG_ERR("Lake of %s for upgrade", f.name);
                return -1;
            }
            // Not in the bundle: the partition's copy stays as it is, but it must at least
            // be possible to tell whether there is one.
            const std::string on_partition = std::string(boot_lock::kMountPoint) + "/" + f.name;
            if (::stat(on_partition.c_str(), &st) != 0 && errno != ENOENT) {
                VLOG_ERR("Failed to stat file %s", on_partition.c_str());
                return -1;
            }
            continue;
        }
        if (::stat(f.name, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VEXABootInitPatch", __LINE__, f.name);
            return -1;
        }
        // Only the patch's own files go onto the boot partition: a link would have cp copy
        // whatever it points to there (UPDTPatchFileCheck logs why). Refused before any
        // image is touched.
        if (UPDTPatchFileCheck(f.name) != 0) return -1;
        f.present = 1;
    }
    return 0;
}
