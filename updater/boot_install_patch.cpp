// Copies the bundle's boot images onto the boot partition and builds the partition's
// checksum list from the bundle's lines for them.
#include <string>

#include "corelib/file_temp.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/migration/updater_lib.h"
#include "updater/stages.h"

namespace {

constexpr const char *kModule = "boot_install_patch";

}  // namespace

int VEXABootInstallPatch(int raw) {
    // The working copy of the new list: "/tmp/checksum.vexa.tmp", started afresh. Unless
    // this is a raw copy it is then made an empty file of our own, so that the greps'
    // ">>" append to it and never through a link another user plants at the name after
    // the removal (rm removes a planted link itself, not what it points to).
    const std::string work = std::string("/tmp/") + kBootChecksumList + ".tmp";
    (void)VLIBCProcSystem(("/bin/rm -f " + ShellWord(work)).c_str());  // absent is what counts
    if (!raw && VLIBCFileScratchCreate(work.c_str()) != 0) {
        VLOG_ERR("fail to install patch.");
        return -1;
    }

    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present || std::string(f.name) == kBootChecksumList) continue;
        if (!raw) {
            // Every line of the bundle's list that names the file (a case-blind grep
            // pattern), appended in table order.
            const std::string grep = "/bin/grep -i " + ShellWord(f.name) + " " +
                                     ShellWord(kBootChecksumList) + " >> " + ShellWord(work);
            if (VLIBCProcSystem(grep.c_str()) != 0) {
                VLOG_ERR("Fail to get checksum. [%s]", grep.c_str());
                return -1;
            }
        }
        const std::string cp = "/bin/cp -f " + ShellWord(f.name) + " " + ShellWord(boot_lock::kMountPoint);
        if (VLIBCProcSystem(cp.c_str()) != 0) {
            VLOG_ERR("fail to install patch.");
            return -1;
        }
    }
    if (!raw) {
        const std::string cp = "/bin/cp -f " + ShellWord(work) + " " +
                               ShellWord(std::string(boot_lock::kMountPoint) + "/" + kBootChecksumList);
        const int ret = UPDTExecute(cp.c_str());
        if (ret < 0) {
            VLOG_ERR("Cmd [%s] fail, ret = %d [%m]", cp.c_str(), ret);
            return -1;
        }
    }
    return 0;
}
