// Saves the boot partition's copies of the images the bundle replaces into the volume's
// backup folder.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "corelib/log.h"
#include "corelib/proc.h"
#include "corelib/shell_quote.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/stages.h"
#include "updater/update_run.h"

namespace {

constexpr const char *kModule = "boot_backup_patch";

}  // namespace

int VEXABootBackupPatch() {
    const std::string folder = std::string(UpdateRunVolumePath()) + "/" + kBootBackupFolder;
    // Not emptied first: a file an earlier run left stays unless overwritten, but restore
    // only ever puts back what this run saved (the entries' backup state).
    const std::string mkdir = "/bin/mkdir -p " + ShellWord(folder);
    if (VLIBCProcSystem(mkdir.c_str()) != 0) {
        VLOG_ERR("fail to create %s.", kBootBackupFolder);
        return -1;
    }
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present) continue;
        const std::string image = std::string(boot_lock::kMountPoint) + "/" + f.name;
        struct stat st;
        const bool absent = ::lstat(image.c_str(), &st) != 0 && errno == ENOENT;
        const std::string cmd = "cp -f " + ShellWord(image) + " " + ShellWord(folder);
        if (VLIBCProcSystem(cmd.c_str()) == 0) {
            f.backup = kBootSaved;
            continue;
        }
        f.backup = absent ? kBootWasAbsent : kBootNotSaved;
        if (f.required) {
            VLOG_ERR("fail to backup images. %s", cmd.c_str());
            return -1;
        }
        // An optional image the partition does not have (or cannot give) is not needed to
        // go on.
    }
    return 0;
}
