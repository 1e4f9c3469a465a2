// The boot image table of an update run and the steps that work on it: which images the
// bundle carries, the backup of the partition's copies into the volume's backup folder,
// the install with the partition's checksum list, the restore, and the verification of
// the installed partition.
#include "updater/boot_patch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_temp.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_owner.h"
#include "updater/boot_lock.h"
#include "updater/checksum_verify.h"
#include "updater/execute.h"
#include "updater/patch_file_check.h"
#include "updater/update_run.h"
#include "updater/update_sync.h"
#include "updater/version_check.h"

// Each step logs under the module name it has always had (its own kModule).

namespace {

struct Template {
    const char *name;
    int required;
};

// Table order is the order of every loop over it, and of the records in the boot
// partition's checksum list.
constexpr Template kTemplate[kBootPatchFiles] = {
    {"zImage", 1},   {"rd.gz", 1},   {"vender", 0},  {"grub_cksum.vexa", 1},
    {"hda1.tgz", 0}, {"updater", 0}, {"VERSION", 0}, {"checksum.vexa", 0},
};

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
    static constexpr const char *kModule = "boot_backup_patch";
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

// A plain path in double quotes, as this command line has always been written
// ("/bin/cp -f "/volume1/vexab@ckup/zImage" "/tmp/bootmnt/zImage""); any other text is
// quoted for the shell instead, as double quotes would still expand $ and `.
std::string Quoted(std::string_view path) {
    const std::string word = ShellWord(path);
    return word == path ? "\"" + word + "\"" : word;
}

// The names an image is copied to on the partition before it is renamed over the one it
// replaces: by the install (the bundle's image) and by a restore (the saved one). Two
// names, so that a copy a cut left behind tells which step it came from.
constexpr const char *kInstallSuffix = ".new";
constexpr const char *kRestoreSuffix = ".restore";

// Whether the install copies the entry: the bundle carries it and the backup did not fail
// to save the partition's copy.
bool Installed(const VEXA_BOOT_PATCH_FILE &f) { return f.present && f.backup != kBootNotSaved; }

// Bytes `size` bytes of a new file take on a file system of `block`-byte blocks, with the
// indirect blocks of a block-mapped one (ext2) counted generously.
int64_t Allocated(int64_t size, int64_t block) {
    const int64_t blocks = (size + block - 1) / block;
    return (blocks + blocks / (block / 4) + 2) * block;
}

// Whether the boot partition has room for the images the install copies. Each image is
// copied beside the one it replaces and renamed over it, so while it is copied the
// partition holds the new images installed so far, the old ones of the rest, and both
// versions of this one; the most any step needs is the answer. Checked before anything is
// copied, so that a bundle too large for the partition leaves it untouched. A size that
// cannot be read leaves the answer to the copies themselves.
bool RoomForInstall(int raw) {
    static constexpr const char *kModule = "boot_install_patch";
    struct statvfs fs;
    if (::statvfs(boot_lock::kMountPoint, &fs) != 0) return true;
    const int64_t block = fs.f_frsize ? static_cast<int64_t>(fs.f_frsize) : 1024;
    const int64_t free_bytes = static_cast<int64_t>(fs.f_bfree) * block;
    int64_t grown = 0;  // by the images renamed into place so far
    int64_t peak = 0;
    const auto add = [&](const char *source, const char *name) {
        struct stat src;
        struct stat old;
        if (::stat(source, &src) != 0) return;
        const std::string target = std::string(boot_lock::kMountPoint) + "/" + name;
        const int64_t size = Allocated(src.st_size, block);
        peak = std::max(peak, grown + size);  // the copy, beside the old image
        grown += size;
        if (::stat(target.c_str(), &old) == 0) grown -= static_cast<int64_t>(old.st_blocks) * 512;
    };
    for (const VEXA_BOOT_PATCH_FILE &f : BootPatchTable().files)
        if (Installed(f) && std::string(f.name) != kBootChecksumList) add(f.name, f.name);
    // The rebuilt list holds lines of the bundle's list: about its size.
    if (!raw) add(kBootChecksumList, kBootChecksumList);
    if (peak <= free_bytes) return true;
    VLOG_ERR("not enough room on %s for the boot images: %lld bytes more needed, %lld free",
             boot_lock::kMountPoint, static_cast<long long>(peak), static_cast<long long>(free_bytes));
    return false;
}

// Makes everything written to the file system of `path` durable (syncfs); false with
// errno when it cannot. The boot partition is ext2, without a journal: only the whole file
// system synced at once leaves a state its boot-time check (e2fsck -p) can take as it is.
// A file synced alone would be on the disk with its blocks still free in the bitmaps and
// no folder entry naming it; an old image deleted in the page cache would still claim on
// the disk the blocks the next copy takes.
bool SyncFileSystem(const std::string &path) {
    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::syncfs(fd.get()) == 0;
}

// Puts `fresh`, a complete copy made beside `target` on the same partition, in its place:
// the partition is synced with the copy on it, the copy renamed over the target, and the
// partition synced again. The name then holds the old file or the whole new one, whatever
// moment a power cut comes at: the new file is on the disk before a folder entry names it
// under the target's name, and the rename (with the old file's blocks freed) is on the disk
// before the next copy can take those blocks. False with errno when a step fails (the
// target is then the old file or the new one, each whole; `fresh` may remain).
bool RenameIntoPlace(const std::string &fresh, const std::string &target) {
    return SyncFileSystem(fresh) && ::rename(fresh.c_str(), target.c_str()) == 0 && SyncFileSystem(target);
}

// Removes a copy an earlier install or restore left beside `target` when it was cut short
// (a power cut between its copy and its rename): it holds nothing of use and takes room.
// False when something other than a file is in the way.
bool ClearLeftCopies(const std::string &target) {
    for (const char *suffix : {kInstallSuffix, kRestoreSuffix}) {
        const std::string left = target + suffix;
        if (::unlink(left.c_str()) != 0 && errno != ENOENT) return false;
    }
    return true;
}

}  // namespace

VEXA_BOOT_PATCH_TABLE &BootPatchTable() {
    static VEXA_BOOT_PATCH_TABLE table{};
    return table;
}

void VEXABootPatchTableLoad() {
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    table = {};
    for (int i = 0; i < kBootPatchFiles; ++i) {
        std::strncpy(table.files[i].name, kTemplate[i].name, sizeof table.files[i].name - 1);
        table.files[i].required = kTemplate[i].required;
    }
    table.count = kBootPatchFiles;
}

int VEXABootInitPatch() {
    static constexpr const char *kModule = "boot_init_patch";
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
        // Only the patch's own files go onto the boot partition: a link out of the patch
        // would have cp copy whatever it points to there (UPDTPatchFileCheck logs why). A
        // link to another regular file of the patch installs that file. Refused before any
        // image is touched.
        if (UPDTPatchFileCheck(f.name, PatchItemKind::kCopiedFile) != 0) return -1;
        f.present = 1;
    }
    return 0;
}

int VEXABootBackupPatch() {
    static constexpr const char *kModule = "boot_backup_patch";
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
        // The install rebuilds the partition's checksum list: one that could not be saved
        // could not be put back beside the old images, and leaving it as it is would leave
        // it beside the new ones. The update cannot go on without either.
        if (f.required || (f.backup == kBootNotSaved && std::string(f.name) == kBootChecksumList)) {
            VLOG_ERR("fail to backup images. %s", cmd.c_str());
            return -1;
        }
        // An optional image the partition does not have is simply new. One it has but that
        // could not be saved is left as it is: the install skips it, so that a rollback
        // never has to put back what it does not have.
        if (f.backup == kBootNotSaved)
            VLOG_ERR("fail to backup %s: it is not installed. %s", f.name, cmd.c_str());
    }
    // The copies reach the disk before the mark that vouches for them (the mark's rewrite
    // then syncs it): a power cut must not leave a mark whose copies never got there, and
    // the backup is on the disk before the install overwrites the first image.
    UpdateSyncFileSystem(folder.c_str());
    WriteMark(folder, build);
    return 0;
}

int VEXABootInstallPatch(int raw) {
    static constexpr const char *kModule = "boot_install_patch";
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

    const std::string mount = boot_lock::kMountPoint;
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        const bool list = std::string(f.name) == kBootChecksumList;
        if ((list ? raw != 0 : !Installed(f)) || ClearLeftCopies(mount + "/" + f.name)) continue;
        VLOG_ERR("fail to install patch.");
        return -1;
    }
    if (!RoomForInstall(raw)) {
        VLOG_ERR("fail to install patch.");
        return -1;
    }

    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!Installed(f) || std::string(f.name) == kBootChecksumList) continue;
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
        // Copied beside the old image and renamed over it: a power cut leaves the name
        // with the old image or the new one, never a cut one.
        const std::string target = mount + "/" + f.name;
        const std::string fresh = target + kInstallSuffix;
        const std::string cp = "/bin/cp -f " + ShellWord(f.name) + " " + ShellWord(fresh);
        if (VLIBCProcSystem(cp.c_str()) != 0 || !RenameIntoPlace(fresh, target)) {
            (void)::unlink(fresh.c_str());
            VLOG_ERR("fail to install patch.");
            return -1;
        }
    }
    if (!raw) {
        // The list goes in as the images do.
        const std::string target = mount + "/" + kBootChecksumList;
        const std::string fresh = target + kInstallSuffix;
        const std::string cp = "/bin/cp -f " + ShellWord(work) + " " + ShellWord(fresh);
        int ret = UPDTExecute(cp.c_str());
        if (ret == 0 && !RenameIntoPlace(fresh, target)) ret = -1;
        if (ret < 0) {
            VLOG_ERR("Cmd [%s] fail, ret = %d [%m]", cp.c_str(), ret);
            (void)::unlink(fresh.c_str());
            return -1;
        }
    }
    return 0;
}

int VEXABootRestorePatch() {
    static constexpr const char *kModule = "boot_restore_patch";
    int result = 0;
    const std::string folder = std::string(UpdateRunVolumePath()) + "/" + kBootBackupFolder;
    const VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    // First everything the install may have written goes: the partition then has at least
    // the room its old images took, and no copy back can run out of it half-way because a
    // new image later in the table still holds it.
    bool cleared[kBootPatchFiles] = {};
    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present || (f.backup != kBootSaved && f.backup != kBootWasAbsent)) continue;
        const std::string target = std::string(boot_lock::kMountPoint) + "/" + f.name;
        cleared[i] = ::unlink(target.c_str()) == 0 || errno == ENOENT;
    }
    for (int i = 0; i < table.count; ++i) {
        const VEXA_BOOT_PATCH_FILE &f = table.files[i];
        if (!f.present) continue;
        const std::string backup = folder + "/" + f.name;
        const std::string target = std::string(boot_lock::kMountPoint) + "/" + f.name;
        bool restored = false;
        switch (f.backup) {
            case kBootSaved: {
                // Copied to a new name beside it, synced and renamed over it: the name
                // holds the whole saved image or nothing, never a cut one.
                const std::string fresh = target + kRestoreSuffix;
                const std::string cp = "/bin/cp -f " + Quoted(backup) + " " + Quoted(fresh);
                restored = VLIBCProcSystem(cp.c_str()) == 0 && RenameIntoPlace(fresh, target);
                if (!restored) (void)::unlink(fresh.c_str());
                break;
            }
            case kBootWasAbsent:
                // New in this update: gone again (or never there: the install stopped
                // before it).
                restored = cleared[i];
                break;
            case kBootNotSaved:
                // Not installed (its backup failed): the partition's file is as it was.
                restored = true;
                break;
            case kBootNotBackedUp:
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

int VEXABootChecksumVerify(const char *dir) {
    if (!dir || !*dir) return kChecksumNoDirectory;
    return VEXAChecksumFileVerify(dir, 0);
}

int VEXABootVerifyPatch(int (*checksum_verify)(const char *dir)) {
    if (checksum_verify(boot_lock::kMountPoint) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "VEXABootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}
