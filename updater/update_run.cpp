#include "updater/update_run.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_lock.h"
#include "corelib/file_lock_resource.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/proc_stop.h"
#include "corelib/shell_quote.h"
#include "platform/hw_command.h"
#include "updater/analyze_patch.h"
#include "updater/archive_staging.h"
#include "updater/bios.h"
#include "updater/boot_loader.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/migration/update_config.h"
#include "updater/on_disk_check.h"
#include "updater/system_migration_backup.h"
#include "updater/update_report.h"
#include "updater/update_sync.h"
#include "updater/version_check.h"

namespace {

constexpr const char *kModule = "updater";

constexpr const char *kOptions = "hgxv:r:c:p:d:";
constexpr const char *kBootMount = boot_lock::kMountPoint;

// The volume path of the current run, process-wide: the boot image backup and restore and
// the cleanup read the one value the command line gave.
char g_volumePath[32] = "/volume1";

// The banner is kept scrambled so that it does not show up as plain text in the binary.
constexpr unsigned char kBannerKey = 0x5A;
template <size_t N>
consteval std::array<char, N> Scramble(const char (&text)[N]) {
    std::array<char, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = static_cast<char>(text[i] ^ kBannerKey);
    return out;
}
constexpr auto kBanner = Scramble("VOS updater - applies a system update patch to this appliance");

constexpr const char *kHelpLines[] = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version "
    "file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to VexaUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
};

void PrintHelp() {
    for (size_t i = 0; i + 1 < kBanner.size(); ++i) std::putchar(kBanner[i] ^ kBannerKey);
    std::putchar('\n');
    for (const char *line : kHelpLines) std::printf("%s\n", line);
    std::fflush(stdout);
}

// Copies a value, cutting it to the buffer's limit.
template <size_t N>
void SetText(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// Copies the value of option -`opt` into its setting. A value longer than the setting
// holds is refused rather than cut: a cut path names another folder ("-d
// /volume1/a_rather_long_directory_name/upd@te" would read the VERSION of
// "/volume1/a_rather_long_directory"), and the clean-up would remove the backup folder
// of that other path.
template <size_t N>
[[nodiscard]] bool SetOptionText(char (&dst)[N], int opt, const char *value) {
    const char *v = value ? value : "";
    if (std::strlen(v) > N - 1) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "updater: the value of -%c is longer than its limit of %zu characters",
                      opt, N - 1);
        VLOG_ERR("%s", msg);
        std::fprintf(stderr, "%s\n", msg);
        return false;
    }
    SetText(dst, v);
    return true;
}

// Seconds a migration run waits for its lock; negative: kMigrationLockWaitSeconds.
int g_migrationLockWait = -1;

// Logs a refusal to start and says it on standard error too: the one who started the
// program is told why it ended at once.
__attribute__((format(printf, 1, 2))) void Refuse(const char *fmt, ...) {
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    VLOG_ERR("%s", msg);
    std::fprintf(stderr, "updater: %s\n", msg);
}

// An update run's two locks, without waiting: a second update, or an update while a
// migration run goes, is refused at once rather than queued behind it.
bool TakeUpdateLocks(vlibc::ResourceLock &run_lock, vlibc::ResourceLock &migration_lock) {
    if (const int code = run_lock.Acquire(kUpdateRunLock, 0); code != 0) {
        Refuse("another update is running (%s%s: error 0x%04X): not started", vlibc::LockDir().c_str(),
               kUpdateRunLock, code);
        return false;
    }
    if (const int code = migration_lock.Acquire(kMigrationRunLock, 0); code != 0) {
        Refuse("a configuration migration is running (%s%s: error 0x%04X): not started",
               vlibc::LockDir().c_str(), kMigrationRunLock, code);
        return false;
    }
    return true;
}

// A migration run's lock, waited for: an update or another migration run may hold it.
bool TakeMigrationLock(vlibc::ResourceLock &migration_lock) {
    const int wait = g_migrationLockWait >= 0 ? g_migrationLockWait : kMigrationLockWaitSeconds;
    if (migration_lock.Acquire(kMigrationRunLock, 0) == 0) return true;
    VLOG_ERR("waiting up to %d seconds for %s%s: an update or a migration is running", wait,
             vlibc::LockDir().c_str(), kMigrationRunLock);
    if (const int code = migration_lock.Acquire(kMigrationRunLock, wait); code != 0) {
        Refuse(
            "an update or a configuration migration still runs after %d seconds (%s%s: error 0x%04X): "
            "no migration done",
            wait, vlibc::LockDir().c_str(), kMigrationRunLock, code);
        return false;
    }
    return true;
}

class UpdateDriver {
public:
    UpdateDriver(RunSettings &s, const UpdateStages &stages) : s_(s), stages_(stages) {}

    int Run(const char *argv0) {
        if (s_.bootPartitions) {
            stages_.bootPatchTableLoad();
            VLOG_ERR("The VexaBoot partitions exist.");
        }
        VLOG_ERR("This is X86 platform");

        start_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!start_) {
            const int err = errno;
            VLOG_ERR("fail to open current directory. errno=%d, %s", err, std::strerror(err));
            Fail('A', 1);
            return Report();
        }

        // A directory too long for the setting is not entered at all (its cut name would
        // be another directory): the change into it fails as for a name the system refuses.
        const bool fits =
            UpdatePatchDirFromProgram(argv0, UpdateRunVolumePath(), s_.patchDir, sizeof s_.patchDir);
        if (!fits || ::chdir(s_.patchDir) != 0) {
            const int err = fits ? errno : ENAMETOOLONG;
            VLOG_ERR("fail to chdir, errno = %d, %s", err, std::strerror(err));
            Fail('A', 3);
            return Finish();
        }
        if (Stopping()) return Stop('A', &UpdateDriver::Finish);
        if (!::getcwd(s_.patchDir, sizeof s_.patchDir)) {
            // The absolute name does not fit (or cannot be learned), but the run is inside
            // the patch directory now: "." names it. The path as given would not do, as a
            // relative one ("sub/updater" -> "sub") means something else from here.
            SetText(s_.patchDir, ".");
        }
        // The volume is where the boot images are backed up and the archive is staged: a
        // name that is not an existing folder would have them made on the root file
        // system ("-v /nonexistent"). Looked at from here, where its later uses resolve it.
        struct stat volume {};
        const int err = ::stat(UpdateRunVolumePath(), &volume) != 0 ? errno
                        : S_ISDIR(volume.st_mode)                   ? 0
                                                                    : ENOTDIR;
        if (err != 0) {
            VLOG_ERR("volume %s is not a folder, errno = %d, %s", UpdateRunVolumePath(), err,
                     std::strerror(err));
            Fail('A', 3);
            return Finish();
        }
        Progress('A', 10);

        if (!s_.group && !s_.raw) {
            const int rc = AnalyzePatch(s_.networkInstall, &s_.patch, s_.patchDir);
            if (rc != 0) {
                VLOG_ERR("fail to analyze, error = %d, %s", rc, std::strerror(errno));
                Fail('A', rc);
                return Finish();
            }
            if (Stopping()) return Stop('A', &UpdateDriver::Finish);
            Progress('A', 100);
        }

        Progress('P', 0);
        if (VEXARedBootUpdCheckAndApply() != 0) {
            VLOG_ERR("fail to check if the uboot update is needed");
            Fail('P', 19);
            return Finish();
        }
        if (Stopping()) return Stop('P', &UpdateDriver::Finish);

        if (s_.bootPartitions) {
            switch (BootStage()) {
                case Next::kGoOn:
                    break;
                case Next::kFinish:
                    return Finish();
                case Next::kRollback:
                    return RollbackDecision();
            }
        }

        Progress('C', 0);
        if (!s_.raw && !s_.group) {
            if (stages_.stageSystemArchive(s_.patchDir, UpdateRunVolumePath(), &s_.patch,
                                           s_.decompress ? 1 : 0) != 0) {
                VLOG_ERR("Fail to move/extract hda1 and packages!!");
                Fail('C', 26);
                return RollbackDecision();
            }
            staged_ = true;
            if (Stopping()) return Stop('C', &UpdateDriver::RollbackDecision);
            stages_.systemMigrationImageBackup();  // reports only through the log
            if (Stopping()) return Stop('C', &UpdateDriver::RollbackDecision);
        }

        if (!s_.networkInstall) {
            // A migration that fails is logged by the dispatcher; the update itself stands.
            // Its actions each rewrite whole files, but one action may change several: a
            // stop waits for the end of the migrations rather than cutting one.
            const bool pass_on = VLIBCProcStopPassOn(false);
            (void)stages_.updateConfigByEvent("/etc.defaults/VERSION", "all", 0);
            (void)VLIBCProcStopPassOn(pass_on);
            if (Stopping()) return Stop('C', &UpdateDriver::RollbackDecision);
        }

        // Whatever the run staged and installed is on the disks before the front end can
        // show success: a power cut from then on loses none of it.
        UpdateSyncToDisk(UpdateRunVolumePath());
        Progress('C', 100);
        Progress('R', 0);
        VLOG_ERR("Congratulation!! The update has been completed!!");
        AppendUpdateLog("Congratulation!! The update has been completed!!");
        letter_ = 'R';
        if (rememberedCode_ != 0) {
            code_ = rememberedCode_;
            return RollbackDecision();
        }
        return Cleanup();
    }

private:
    enum class Next { kGoOn, kFinish, kRollback };

    void Progress(char letter, int value) {
        letter_ = letter;
        WriteProgress(letter, value);
    }
    // Decides the run's failure. Whatever follows (lock, restore, rollback, clean-up) runs
    // to its end: a stop signal no longer cuts the commands it runs. A failure decided
    // after a stop signal came is the stop's (the step may have failed because its
    // command was stopped).
    void Fail(char letter, int code) {
        (void)VLIBCProcStopPassOn(false);
        letter_ = letter;
        code_ = VLIBCProcStopSignal() != 0 ? kResultStopped : code;
        if (code_ == kResultStopped) (void)Stopping();  // says why, once
    }

    // True once a stop signal (SIGTERM, SIGINT, SIGHUP) has come; the first time, the
    // signal is logged and written to the update log. The run acts on it between steps:
    // the command a step waits for is stopped at once, so that step ends early.
    bool Stopping() {
        const int sig = VLIBCProcStopSignal();
        if (sig == 0) return false;
        if (!stopLogged_) {
            stopLogged_ = true;
            char msg[128];
            std::snprintf(msg, sizeof msg, "The update was stopped by signal %d (%s).", sig,
                          ::strsignal(sig));
            VLOG_ERR("%s", msg);
            AppendUpdateLog(msg);
        }
        return true;
    }

    // Ends the run for a stop signal that came while the stage `letter` ran, with the
    // failure path that follows a failure of that stage.
    int Stop(char letter, int (UpdateDriver::*then)()) {
        Fail(letter, kResultStopped);
        // The staged release goes with the boot images it belongs to: the next boot would
        // otherwise find it beside the images of the release before.
        if (staged_ && !s_.group) UnstageSystemArchive(UpdateRunVolumePath());
        return (this->*then)();
    }

    Next BootStage() {
        // A run killed while the partition was unlocked left it mounted: taken over here,
        // or every later run would fail at the unlock and a half-installed partition
        // would stay as it is until a restart booted it.
        (void)VEXABootLeftMountRelease();  // what it finds and does is logged
        if (stages_.bootUnlock(nullptr) != 0) {
            VLOG_ERR("fail to unlock boot partition");
            Fail('P', 21);
            return Next::kFinish;
        }
        // From here to the lock, a stop takes the failure path of the step it came in: the
        // partition is locked again, and whatever the install changed is put back.
        if (Stopping()) return LockAndStop(Next::kFinish);
        Progress('P', 10);
        if (stages_.bootInitPatch() != 0) {
            VLOG_ERR("fail to initialize patch info");
            Fail('P', 19);
            (void)stages_.bootLock(nullptr);  // the failure is already decided; lock only gives access back
            return Next::kFinish;
        }
        if (Stopping()) return LockAndStop(Next::kFinish);
        Progress('P', 30);
        if (!s_.group && stages_.bootBackupPatch() != 0) {
            VLOG_ERR("failed to backup images");
            Fail('P', 15);
            (void)stages_.bootLock(nullptr);
            return Next::kFinish;
        }
        if (Stopping()) return LockAndStop(Next::kFinish);
        Progress('P', 40);
        const bool installed = stages_.bootInstallPatch(s_.raw ? 1 : 0) == 0;
        if (!installed || Stopping()) {
            if (!installed) VLOG_ERR("failed to install images");
            Fail('P', 16);
            (void)stages_.bootRestorePatch();  // logs each file it could not put back
            (void)stages_.bootLock(nullptr);
            return Next::kFinish;
        }
        Progress('P', 60);
        if (!s_.raw && !s_.group && VEXABootVerifyPatch(stages_.bootChecksumVerify) != 0) {
            VLOG_ERR("failed to verify images");
            Fail('P', 21);
            (void)stages_.bootLock(nullptr);
            return Next::kRollback;
        }
        if (Stopping()) return LockAndStop(Next::kRollback);
        Progress('P', 70);
        if (stages_.bootLock(nullptr) != 0) {
            VLOG_ERR("fail to lock boot partition");
            rememberedCode_ = 21;  // the run goes on; the rollback comes at its end
        }
        if (Stopping()) return StopForRollback();
        Progress('P', 80);
        if (stages_.bootLoaderUpdate() > 0) VLOG_INFO("Factory Partition is updated");
        if (Stopping()) return StopForRollback();
        const int bios = stages_.biosUpdate();
        if (bios == -1) {
            VLOG_ERR("fail to upgrade BIOS");
            Fail('P', 21);
            return Next::kRollback;
        }
        if (Stopping()) return StopForRollback();
        if (bios == 1) {
            Progress('P', 90);
            ::sleep(5);
        }
        Progress('P', 100);
        return Next::kGoOn;
    }

    // A stop while the partition is unlocked: it is locked again, then `next` (the finish
    // before anything was installed, the rollback once the images were verified).
    Next LockAndStop(Next next) {
        Fail('P', kResultStopped);
        (void)stages_.bootLock(nullptr);
        return next;
    }
    // A stop once the partition is locked after the install: the stage's rollback.
    Next StopForRollback() {
        Fail('P', kResultStopped);
        return Next::kRollback;
    }

    int RollbackDecision() {
        (void)VLIBCProcStopPassOn(false);  // also after a failure only found at the end
        if (s_.group) return Cleanup();
        return Rollback();
    }

    int Rollback() {
        if (stages_.bootUnlock(nullptr) != 0) {
            VLOG_ERR("fail to rollback flash (mount)");
            return Finish();
        }
        RollbackBios();
        if (stages_.bootRestorePatch() != 0) VLOG_ERR("fail to rollback flash (restore)");
        if (stages_.bootLock(nullptr) != 0) VLOG_ERR("fail to rollback flash (unmount)");
        return Cleanup();
    }

    // Undoes the BIOS step: RC power back off when the user had it off, then the marker
    // and the new ROM image. A failure on the RC-power side skips the rest of that side;
    // an image this run placed goes in any case, so that the restored boot images never
    // meet a BIOS image of the new release.
    void RollbackBios() {
        if (UndoRcPower() || stages_.biosImagePlaced()) RemoveNewBiosRom();
    }

    // True when RC power and its marker are back as they were.
    bool UndoRcPower() {
        VLOG_ERR("Recover the RCpower setting");
        char rc_power[16] = {};
        if (VLIBCFileGetKeyValue(kRcPowerConf, "enableRCPower", rc_power, sizeof rc_power, 0) <= 0) {
            VLOG_ERR("Failed to get RCPower status...");
            VLOG_ERR("fail to rollback bios");
            return false;
        }
        if (std::strcmp(rc_power, "no") == 0) {
            if (stages_.hwCommandSend(kHWCommandRCPowerOff, 0, nullptr) < 0) {
                VLOG_ERR("Failed to set RCPower off");
                VLOG_ERR("fail to rollback bios");
                return false;
            }
            VLOG_ERR("Set RCPower off");
        }
        if (::unlink(kRcPowerMarker) != 0) {
            VLOG_ERR("Can't remove %s", kRcPowerMarker);
            VLOG_ERR("fail to rollback bios");
            return false;
        }
        return true;
    }

    void RemoveNewBiosRom() {
        VLOG_ERR("Remove new bios ROM");
        char rom[256];
        std::snprintf(rom, sizeof rom, "%s/%s", kBootMount, kBiosRom);
        if (VLIBCProcExec("/bin/rm", "-f", rom) == -1) {
            VLOG_ERR("Fail to remove new bios ROM");
            VLOG_ERR("fail to rollback bios");
        }
    }

    int Cleanup() {
        char backup[512];
        std::snprintf(backup, sizeof backup, "%s/%s", UpdateRunVolumePath(), kBootBackupFolder);
        // Executed without a shell: the volume path reaches rm as one argument, whatever it holds.
        const int rc = VLIBCProcExec("/bin/rm", "-rf", backup);
        if (rc != 0) VLOG_ERR("fail to remove %s [%d]", backup, rc);
        return Finish();
    }

    int Finish() {
        if (start_) {
            if (::fchdir(start_.get()) != 0) code_ = 2;
            start_.reset();
        }
        return Report();
    }

    int Report() {
        if (code_ == 0) {
            if (const int sig = VLIBCProcStopSignal(); sig != 0)
                VLOG_ERR("signal %d (%s) came when the update was complete: the update stands", sig,
                         ::strsignal(sig));
            WriteProgress(letter_, 0);
            return 0;
        }
        char msg[128];
        std::snprintf(msg, sizeof msg, "Failed to accomplish the update! (errno = %d)", code_);
        VLOG_ERR("%s", msg);
        AppendUpdateLog(msg);
        WriteProgress(letter_, -code_);
        return code_;
    }

    RunSettings &s_;
    const UpdateStages &stages_;
    vlibc::UniqueFd start_;
    char letter_ = 'A';
    int code_ = 0;
    int rememberedCode_ = 0;
    bool stopLogged_ = false;
    bool staged_ = false;  // the archive staging succeeded
};

}  // namespace

bool UpdatePatchDirFromProgram(const char *argv0, const char *volume, char *buf, int size) {
    if (!buf || size <= 0) return false;
    const size_t n = static_cast<size_t>(size);
    const char *slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    int len;
    if (!slash) {
        len = std::snprintf(buf, n, "%s/upd@te", volume ? volume : "");
    } else if (slash == argv0) {
        // "/updater": the directory part is the root, not an empty path.
        len = std::snprintf(buf, n, "/");
    } else {
        len = std::snprintf(buf, n, "%.*s", static_cast<int>(slash - argv0), argv0);
    }
    // A cut path names another directory ("/volume1/a_long_name/upd@te" cut after
    // "a_long") whose files would be installed: none at all instead.
    if (len < 0 || static_cast<size_t>(len) >= n) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

const char *UpdateRunVolumePath() { return g_volumePath; }

char (&UpdateRunVolumeSetting())[32] { return g_volumePath; }

int UpdateRunReadOptions(int argc, char **argv, RunSettings *s) {
    *s = RunSettings{};
    char(&volume)[32] = UpdateRunVolumeSetting();
    SetText(volume, "/volume1");
    optind = 0;  // full re-initialisation of the parser
    for (int opt; (opt = ::getopt(argc, argv, kOptions)) != -1;) {
        bool fits = true;
        switch (opt) {
            case 'h':
                return 'h';
            case 'g':
                s->group = true;
                break;
            case 'x':
                s->decompress = true;
                break;
            case 'v':
                fits = SetOptionText(volume, opt, optarg);
                break;
            case 'r':
                s->raw = true;
                fits = SetOptionText(volume, opt, optarg);
                break;
            case 'c':
                s->migration = true;
                fits = SetOptionText(s->stage, opt, optarg);
                break;
            case 'p':
                fits = SetOptionText(s->versionFile, opt, optarg);
                break;
            case 'd':
                s->onDisk = true;
                fits = SetOptionText(volume, opt, optarg);
                break;
            default:
                VLOG_ERR("updater: invalid option [%c]", opt);
                // The parser has named the option on standard error already ("--help"
                // lands here too); point to the help text.
                VLOG_ERR("updater: run 'updater -h' for the options");
                std::fprintf(stderr, "updater: run 'updater -h' for the options\n");
                return '?';
        }
        if (!fits) return '?';
    }
    return 0;
}

const UpdateStages &DefaultUpdateStages() {
    static constexpr UpdateStages kStages = {
        .bootUnlock = VEXABootUnlock,
        .bootLock = VEXABootLock,
        .bootPatchTableLoad = VEXABootPatchTableLoad,
        .bootInitPatch = VEXABootInitPatch,
        .bootBackupPatch = VEXABootBackupPatch,
        .bootInstallPatch = VEXABootInstallPatch,
        .bootRestorePatch = VEXABootRestorePatch,
        .bootChecksumVerify = VEXABootChecksumVerify,
        .biosUpdate = VEXABiosUpdate,
        .biosImagePlaced = VEXABiosImagePlaced,
        .hwCommandSend = VEXAHWCommandSend,
        .bootLoaderUpdate = VEXABootLoaderUpdate,
        .systemMigrationImageBackup = VEXASystemMigrationImageBackup,
        .stageSystemArchive = StageSystemArchive,
        .updateConfigByEvent = UpdateConfigByEvent,
    };
    return kStages;
}

int UpdateRun(int argc, char **argv) { return UpdateRunWith(argc, argv, DefaultUpdateStages()); }

void UpdateRunSetLockWaitForTest(int seconds) { g_migrationLockWait = seconds; }

int UpdateRunWith(int argc, char **argv, const UpdateStages &stages) {
    // An ignored SIGCHLD is inherited across exec, and with it the kernel reaps every child
    // at once: each wait for a command then fails and its exit status is lost. Whatever the
    // starter left, the run waits for its commands with the default action.
    struct sigaction child_action {};
    child_action.sa_handler = SIG_DFL;
    sigemptyset(&child_action.sa_mask);
    (void)::sigaction(SIGCHLD, &child_action, nullptr);  // cannot fail for SIGCHLD and SIG_DFL

    const bool boot_partitions = VEXABootPartitionsExist();
    VLOG_ERR("Start of the updater...");

    // The options are read before the first report: which locks the run needs depends on
    // them, and a run that is refused must not write the records of the run that holds
    // them. The reports then start as for every invocation.
    RunSettings s;
    const int options = UpdateRunReadOptions(argc, argv, &s);
    vlibc::ResourceLock run_lock, migration_lock;
    if (options == 0 && !s.onDisk) {
        if (!s.migration) {
            if (!TakeUpdateLocks(run_lock, migration_lock)) return kResultApplyLock;
            // From its first record on, an update run ends through its failure path when
            // it is asked to stop, instead of dying with the partition half written.
            if (!VLIBCProcStopInstall())
                VLOG_ERR("cannot catch the stop signals [%m]: a stop ends the update at once");
        } else if (!TakeMigrationLock(migration_lock)) {
            return -1;
        }
    }

    WriteProgress('A', 0);
    RotateUpdateLog();
    AppendUpdateLog("Start of the update...");

    switch (options) {
        case 'h':
            PrintHelp();
            return 0;
        case '?':
            return -1;
        default:
            break;
    }
    s.bootPartitions = boot_partitions;
    s.networkInstall = ::access("/initrd", F_OK) != 0;

    if (s.onDisk) return UpdateCheckOnDiskVersion(UpdateRunVolumePath(), s.networkInstall);
    if (s.migration) return stages.updateConfigByEvent(s.versionFile, s.stage, 1) == 0 ? 0 : -1;
    return UpdateDriver(s, stages).Run(argc > 0 ? argv[0] : nullptr);
}
