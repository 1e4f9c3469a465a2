// StageSystemArchive: puts the patch's system archive, packages and index database onto
// a data volume for the next boot, and takes back what it put there when it fails.
//
// The archive is decompressed into "VexaUpgrade.tar" when the volume has room for the
// patch's three sizes plus a reserve (or always with -x), otherwise moved as it is to
// "VexaUpgrade.tar.gz". The decompression runs in a child process; meanwhile the parent
// writes a progress record once a second from the size of the output, and notices the
// child's end at once (it waits on a pidfd, not in a sleep).
#include "updater/archive_staging.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/proc_fork.h"
#include "corelib/proc_stop.h"
#include "corelib/shell_quote.h"
#include "updater/execute.h"
#include "updater/patch_file_check.h"
#include "updater/update_report.h"

namespace {

constexpr const char *kModule = "archive_staging";

constexpr size_t kBufSize = 4096;  // every path and command line of the stage
constexpr int kProgressIntervalMs = 1000;

using Buf = char[kBufSize];

// Bounded formatting into one of the stage's buffers. A path or command line that does not
// fit is refused rather than cut: a cut command line could run something else (a tar
// command without its member list extracts the whole archive).
[[nodiscard]] __attribute__((format(printf, 2, 3))) bool Format(Buf &buf, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, kBufSize, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= kBufSize) {
        VLOG_ERR("path or command too long: [%.64s...]", buf);
        return false;
    }
    return true;
}

bool Exists(const char *path) { return ::access(path, F_OK) == 0; }

// The paths of one staging: the patch's three items and their names on the volume.
struct StagingPaths {
    Buf archive{}, packages{}, indexdb{};
    Buf tar{}, compressed{}, stagedPackages{}, stagedIndexdb{};

    bool Set(const char *patch_dir, const char *volume) {
        return Format(archive, "%s/hda1.tgz", patch_dir) && Format(packages, "%s/packages", patch_dir) &&
               Format(indexdb, "%s/indexdb.tgz", patch_dir) && SetVolume(volume);
    }
    bool SetVolume(const char *volume) {
        return Format(tar, "%s/%s", volume, kStagedArchiveTar) &&
               Format(compressed, "%s/%s", volume, kStagedArchiveCompressed) &&
               Format(stagedPackages, "%s/%s", volume, kStagedPackages) &&
               Format(stagedIndexdb, "%s/%s", volume, kStagedIndexdb);
    }
};

// Runs "/bin/mv -f FROM TO" through the shell, both paths quoted.
[[nodiscard]] int Move(const char *from, const char *to, Buf &cmd) {
    if (!Format(cmd, "/bin/mv -f %s %s", ShellWord(from).c_str(), ShellWord(to).c_str())) return -1;
    return UPDTExecute(cmd);
}

// Whether the volume has room for the decompressed archive, the packages and the index
// database plus the reserve. Every doubt (sizes unknown, statfs failing) answers no: the
// archive is then moved, which needs no room of its own.
bool RoomToDecompress(const char *volume, const PatchVersionRecord &rec) {
    int64_t total = 0;
    // Sizes come from the patch's VERSION file: a sum past the 64-bit range is "more than
    // any volume holds", never a wrapped small number.
    if (__builtin_add_overflow(rec.extractSize, rec.packageExtractSize, &total) ||
        __builtin_add_overflow(total, rec.indexdbExtractSize, &total))
        total = std::numeric_limits<int64_t>::max();
    if (total <= 0) {
        VLOG_ERR("Bad parameters %lld", static_cast<long long>(total));
        return false;
    }
    struct statfs fs {};
    if (::statfs(volume, &fs) != 0) {
        VLOG_ERR("Failed to statfs %s [%m]", volume);
        return false;
    }
    // Both factors are far below 2^32 and 2^52 on any real file system.
    const unsigned long long free_kib =
        static_cast<unsigned long long>(fs.f_bsize) * static_cast<unsigned long long>(fs.f_bavail) / 1024;
    unsigned long long required = static_cast<unsigned long long>(total);
    if (__builtin_add_overflow(required, static_cast<unsigned long long>(kStagingReserveKiB), &required))
        required = std::numeric_limits<unsigned long long>::max();
    if (free_kib >= required) return true;
    VLOG_ERR("Require %llu KB > free space %llu KB", required, free_kib);
    return false;
}

int64_t NowMs() {
    struct timespec ts {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail for CLOCK_MONOTONIC
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to `ms` for the child behind `pidfd` to end; returns early when it does. Without
// a usable pidfd (a kernel that has none) it simply sleeps. A signal does not shorten the wait.
void WaitForChildEnd(int pidfd, int ms) {
    const int64_t deadline = NowMs() + ms;
    bool can_poll = pidfd >= 0;
    for (int64_t left = ms; left > 0; left = deadline - NowMs()) {
        if (can_poll) {
            struct pollfd p = {pidfd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r >= 0) return;  // ended, or the whole interval passed
            if (errno != EINTR) can_poll = false;
            continue;
        }
        struct timespec ts = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        if (::nanosleep(&ts, nullptr) == 0) return;
    }
}

// The child's part: "xz -cd ARCHIVE > TAR" through the shell; exit status 0 or 1.
[[noreturn]] void DecompressInChild(const StagingPaths &p) {
    Buf cmd;
    int rc = -1;
    if (Format(cmd, "/usr/bin/xz -cd %s > %s", ShellWord(p.archive).c_str(), ShellWord(p.tar).c_str())) {
        rc = UPDTExecute(cmd);
        if (rc != 0) VLOG_ERR("UPDTExecute(%s) fail.", cmd);
    }
    // _exit: the parent's stdio buffers and exit handlers are the parent's business.
    ::_exit(rc == 0 ? 0 : 1);
}

// Decompresses the archive into "VexaUpgrade.tar" and, for a group install, extracts the
// tools it needs next to it. 0 or -1.
int Decompress(const StagingPaths &p, const char *volume, const PatchVersionRecord &rec) {
    VLOG_ERR("Decompress hda1.tgz to VexaUpgrade.tar");
    const pid_t child = VLIBCProcFork();
    if (child < 0) {
        VLOG_ERR("VLIBCProcFork fail%s", VLIBCErrFormat().c_str());
        return -1;
    }
    if (child == 0) DecompressInChild(p);

    // A pidfd becomes readable when the child ends, so the wait below ends at once then.
    // O_CLOEXEC is implied for pidfds.
    const vlibc::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    int64_t output_bytes = 0;  // the last size read; 0 until the first successful read
    bool stopSent = false;
    int status = 0;
    for (;;) {
        const pid_t r = vlibc::WaitPidRetry(child, &status, WNOHANG);
        if (r == child) break;
        if (r < 0) {
            // The child cannot be waited for, so its outcome is unknown: stop it, so that
            // the clean-up does not race with it, and count the decompression as failed.
            VLOG_ERR("waitpid(%d) fail [%m]", static_cast<int>(child));
            (void)::kill(child, SIGKILL);  // it may already be gone
            return -1;
        }
        // Asked to stop: the worker stops its decompression (it passes the signal on to the
        // command it waits for) and ends failing; the loop then sees it end.
        if (!stopSent && VLIBCProcStopPending() != 0) {
            VLOG_ERR("stop the decompression");
            (void)::kill(child, SIGTERM);  // it may already be gone
            stopSent = true;
        }
        struct stat st {};
        if (::stat(p.tar, &st) == 0) output_bytes = st.st_size;
        WriteProgress('C', StagingDecompressProgress(output_bytes, rec.extractSize));
        WaitForChildEnd(pidfd.get(), kProgressIntervalMs);
    }
    if (!WIFEXITED(status)) {
        // Ended by a signal: the output is cut short, whatever xz had written by then.
        VLOG_ERR("decompression ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return -1;
    }
    if (WEXITSTATUS(status) != 0) return -1;

    if (Exists(kGroupInstallMarker)) {
        VLOG_ERR("Get tools for group install");
        Buf cmd;
        if (!Format(cmd, "/bin/tar -xf %s -C %s sbin/lvm usr/vexa/bin/spacetool", ShellWord(p.tar).c_str(),
                    ShellWord(volume).c_str()))
            return -1;
        if (UPDTExecute(cmd) != 0) {
            VLOG_ERR("UPDTExecute(%s) fail.", cmd);
            return -1;
        }
        if (Format(cmd, "/bin/tar -xf %s -C %s lib/modules/dm-mod.ko", ShellWord(p.tar).c_str(),
                   ShellWord(volume).c_str()))
            (void)UPDTExecute(cmd);  // the module is optional for a group install
    }
    return 0;
}

// Removes what a failed staging put on `volume`. The index database is moved only after
// everything that can fail, so it is never there to remove.
void CleanUp(const char *volume) {
    StagingPaths p;
    if (!volume || !p.SetVolume(volume)) return;
    for (const char *path : {p.tar, p.compressed}) {
        if (Exists(path) && ::unlink(path) != 0) VLOG_ERR("unlink %s fail [%m]", path);
    }
    if (Exists(p.stagedPackages) && VLIBCProcExec("/bin/rm", "-rf", p.stagedPackages) != 0)
        VLOG_ERR("remove %s fail [%m]", p.stagedPackages);
}

// Takes away what an earlier staging left on the volume under the names this one stages
// (those the failure clean-up removes): a partial "VexaUpgrade.tar" of a run that was
// killed while decompressing, or the archive and packages of an update not yet booted.
// Left there, the archive would sit beside one of the other kind, and the packages folder
// would receive the new packages inside it instead of being replaced. Each removal is
// logged; false (logged) when one fails, and the staging fails with it.
bool ClearEarlierStaging(const StagingPaths &p) {
    struct stat st;
    for (const char *path : {p.tar, p.compressed}) {
        if (::lstat(path, &st) != 0) continue;
        VLOG_ERR("remove %s left by an earlier update", path);
        if (::unlink(path) != 0) {
            VLOG_ERR("unlink %s fail [%m]", path);
            return false;
        }
    }
    if (::lstat(p.stagedPackages, &st) == 0) {
        VLOG_ERR("remove %s left by an earlier update", p.stagedPackages);
        if (VLIBCProcExec("/bin/rm", "-rf", p.stagedPackages) != 0 || ::lstat(p.stagedPackages, &st) == 0) {
            VLOG_ERR("remove %s fail [%m]", p.stagedPackages);
            return false;
        }
    }
    return true;
}

// Steps up to and including the archive. 0 or -1.
int StageArchive(const StagingPaths &p, const char *volume, const PatchVersionRecord &rec, int decompress) {
    if (!Exists(p.archive)) return 0;  // a patch without a system archive: packages only
    if (decompress == 1 || RoomToDecompress(volume, rec)) return Decompress(p, volume, rec);
    VLOG_ERR("Move hda1.tgz to VexaUpgrade.tar.gz");
    Buf cmd;
    if (Move(p.archive, p.compressed, cmd) != 0) {
        VLOG_ERR("UPDTExecute(%s) fail.", cmd);
        return -1;
    }
    return 0;
}

// Each of the patch's three items that is there must be the patch's own (a plain file, the
// packages a folder): mv would move a link as it is onto the volume, where the next boot
// takes it for the item, and xz would read whatever it points to. UPDTPatchFileCheck logs
// the refusal. True when nothing is refused.
bool ItemsAreThePatchs(const StagingPaths &p) {
    struct stat st;
    const auto there = [&st](const char *path) { return ::lstat(path, &st) == 0; };
    return (!there(p.archive) || UPDTPatchFileCheck(p.archive) == 0) &&
           (!there(p.packages) || UPDTPatchFileCheck(p.packages, PatchItemKind::kFolder) == 0) &&
           (!there(p.indexdb) || UPDTPatchFileCheck(p.indexdb) == 0);
}

}  // namespace

void UnstageSystemArchive(const char *volume) {
    StagingPaths p;
    if (!volume || !p.SetVolume(volume)) return;
    VLOG_ERR("remove what this update staged on %s", volume);
    CleanUp(volume);
    if (Exists(p.stagedIndexdb) && ::unlink(p.stagedIndexdb) != 0)
        VLOG_ERR("unlink %s fail [%m]", p.stagedIndexdb);
}

int StagingDecompressProgress(int64_t output_bytes, int64_t extract_kib) {
    if (extract_kib <= 0 || output_bytes <= 0) return 0;
    // output_bytes / 1024 * 100 stays below 2^63 for any file size.
    const int64_t percent = output_bytes / 1024 * 100 / extract_kib;
    const int64_t value = percent * 7 / 10;  // 0.7 x percent, in whole numbers
    return value > kStagingArchiveDoneProgress ? kStagingArchiveDoneProgress : static_cast<int>(value);
}

int StageSystemArchive(const char *patch_dir, const char *volume, const PatchVersionRecord *rec,
                       int decompress) {
    StagingPaths p;
    if (!patch_dir || !volume || !rec || !p.Set(patch_dir, volume) || !ItemsAreThePatchs(p) ||
        !ClearEarlierStaging(p) || StageArchive(p, volume, *rec, decompress) != 0) {
        CleanUp(volume);  // without a volume, nothing was staged
        return -1;
    }

    WriteProgress('C', kStagingArchiveDoneProgress);
    Buf cmd;
    if (Exists(p.packages) && Move(p.packages, p.stagedPackages, cmd) != 0)
        VLOG_ERR("mv packages to %s/%s fail.", volume, kStagedPackages);
    if (Exists(p.indexdb) && Move(p.indexdb, p.stagedIndexdb, cmd) != 0)
        VLOG_ERR("mv indexdb.tgz to %s/%s fail.", volume, kStagedIndexdb);
    return 0;
}
