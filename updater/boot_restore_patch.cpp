// Puts the boot partition's images back as the backup of this run found them.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/stages.h"
#include "updater/update_run.h"

namespace {

constexpr const char *kModule = "boot_restore_patch";

// A plain path in double quotes, as this command line has always been written
// ("/bin/cp -f "/volume1/vexab@ckup/zImage" "/tmp/bootmnt/zImage""); any other text is
// quoted for the shell instead, as double quotes would still expand $ and `.
std::string Quoted(std::string_view path) {
    const std::string word = ShellWord(path);
    return word == path ? "\"" + word + "\"" : word;
}

}  // namespace

int VEXABootRestorePatch() {
    int result = 0;
    const std::string folder = std::string(UpdateRunVolumePath()) + "/" + kBootBackupFolder;
    const VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present) continue;
        const std::string backup = folder + "/" + f.name;
        const std::string target = std::string(boot_lock::kMountPoint) + "/" + f.name;
        bool restored = false;
        switch (f.backup) {
            case kBootSaved: {
                const std::string cp = "/bin/cp -f " + Quoted(backup) + " " + Quoted(target);
                restored = VLIBCProcSystem(cp.c_str()) == 0;
                break;
            }
            case kBootWasAbsent:
                // New in this update: gone again. Not there at all (the install stopped
                // before it) is just as restored.
                restored = ::unlink(target.c_str()) == 0 || errno == ENOENT;
                break;
            case kBootNotBackedUp:
            case kBootNotSaved:
                // Nothing of this run to put back: the partition's file stays as it is
                // rather than being deleted.
                break;
        }
        if (!restored) {
            VLOG_ERR("Restore [%s] fail, remove it from vexaboot", f.name);
            result = -1;
        }
    }
    return result;
}
