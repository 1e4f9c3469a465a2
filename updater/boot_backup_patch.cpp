// Saves the boot partition's copies of the images the bundle replaces into the volume's
// backup folder.
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

#include "corelib/file_kv.h"
#include "corelib/file_rewrite.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_owner.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/running_build_number.h"
#include "updater/stages.h"
#include "updater/update_run.h"

namespace {

constexpr const char *kModule = "boot_backup_patch";

const char *StateWord(BootBackupState state) {
    switch (state) {
        case kBootSaved:
            return "saved";
        case kBootWasAbsent:
            return "absent";
        default:
            return "unsaved";
    }
}

// The running build as the mark records it; empty when it cannot be read (such a mark
// never matches).
std::string RunningBuild() {
    long build = 0;
    return RunningBuildNumber(16, &build) ? std::to_string(build) : std::string();
}

// The entry states of a complete backup that an earlier run of this same system left in
// `folder` (see kBootBackupMark); empty when there is none to keep.
std::map<std::string, BootBackupState> LeftBackup(const std::string &folder, const std::string &build) {
    std::map<std::string, BootBackupState> states;
    const std::string mark = folder + "/" + kBootBackupMark;
    if (build.empty()) return states;
    vlibc::SzHashOwner keys(512);  // the mark read once
    if (!keys || VLIBCFileGetKeys(mark.c_str(), nullptr, keys.addr(), "=") <= 0) return states;
    const char *marked = VLIBCSzHashGetValue(keys.get(), "build");
    if (marked == nullptr || build != marked) return states;
    for (const VEXA_BOOT_PATCH_FILE &f : BootPatchTable().files) {
        const char *value = VLIBCSzHashGetValue(keys.get(), f.name);
        if (value == nullptr) continue;
        const std::string word = value;
        const std::string copy = folder + "/" + f.name;
        struct stat st;
        if (word == "saved" && ::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            states[f.name] = kBootSaved;
        else if (word == "absent")
            states[f.name] = kBootWasAbsent;
    }
    return states;
}

// Writes the mark of a complete backup. A mark that cannot be written only means a later
// run after an interruption backs up afresh, as it always did.
void WriteMark(const std::string &folder, const std::string &build) {
    std::string text = "build=" + (build.empty() ? std::string("unknown") : build) + "\n";
    const VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i)
        if (table.files[i].present)
            text += std::string(table.files[i].name) + "=" + StateWord(table.files[i].backup) + "\n";
    const std::string mark = folder + "/" + kBootBackupMark;
    vlibc::FileRewrite rw;
    if (const int code = vlibc::ReplaceFileContents(mark.c_str(), text, &rw); code != 0)
        VLOG_ERR("cannot write %s [0x%04X]", mark.c_str(), code);
}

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
    // A complete backup an interrupted run of this system left holds the images as they
    // were before that run; the partition may now hold what it installed since. Those
    // entries keep their saved copy (or stay new in the update), so that a rollback puts
    // back the images from before the first run.
    const std::string build = RunningBuild();
    const std::map<std::string, BootBackupState> left = LeftBackup(folder, build);
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present) continue;
        if (const auto kept = left.find(f.name); kept != left.end()) {
            f.backup = kept->second;
            VLOG_INFO("keeps the backup of %s an interrupted update left (%s)", f.name, StateWord(f.backup));
            continue;
        }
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
    WriteMark(folder, build);
    return 0;
}
