#include "updater/update_report.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"

namespace {

// Where UpdateProgressTapForTest copies the records; -1: nowhere.
int g_progressTap = -1;

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

// Index = result code. Kept as one literal table so that a code's key can be read off
// at a glance; the front end relies on these exact words.
constexpr std::array<const char *, kResultCount> kMessageKeys = {
    "upgrade_success",                      // 0
    "error_dirop",                          // 1
    "error_dirop",                          // 2
    "error_dirop",                          // 3
    "error_bootmediaop",                    // 4
    "error_bootmediaop",                    // 5
    "error_read_ver",                       // 6
    "error_read_patch_ver",                 // 7
    "error_read_mod",                       // 8
    "error_read_patch_mod",                 // 9
    "error_version",                        // 10
    "error_model",                          // 11
    "error_company",                        // 12
    "error_patch",                          // 13
    "error_update_unknown",                 // 14
    "error_bkp_bootmedia",                  // 15
    "error_bootmedia_space",                // 16
    "error_update_unknown",                 // 17
    "error_bootmediaop",                    // 18
    "error_bootmediaop",                    // 19
    "error_update_unknown",                 // 20
    "error_update_unknown",                 // 21
    "error_update_unknown",                 // 22
    "error_memory",                         // 23
    "error_reboot",                         // 24
    "error_ha_remote",                      // 25
    "error_patch",                          // 26
    "error_update_unknown",                 // 27
    "error_update_unknown",                 // 28
    "error_update_unknown",                 // 29
    "error_update_unknown",                 // 30
    "error_update_unknown",                 // 31
    "error_mkfs",                           // 32
    "error_patch",                          // 33
    "error_mkfs",                           // 34
    "error_mkfs",                           // 35
    "error_update_unknown",                 // 36
    "error_update_unknown",                 // 37
    "error_update_unknown",                 // 38
    "error_update_unknown",                 // 39
    "error_update_unknown",                 // 40
    "error_apply_lock",                     // 41
    "error_update_unknown",                 // 42
    "error_update_unknown",                 // 43
    "error_update_unknown",                 // 44
    "error_update_unknown",                 // 45
    "error_download",                       // 46
    "error_update_unknown",                 // 47
    "error_upgrade_local_volume_abnormal",  // 48
    "error_ha_is_not_healthy",              // 49
    "error_update_unknown",                 // 50
};

// Takes away whatever is at a report file's name and is not a regular file, so that the
// name can be created afresh. The names are fixed and in /tmp, where any user can plant
// "/tmp/update.progress -> /etc/shadow" (a record would overwrite the start of that file)
// or a FIFO that nobody reads (opening or writing it would wait for ever, and the root
// program with it). A folder is left alone: false, the report is skipped.
bool ReplaceNonRegular(const char *path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return errno == ENOENT;
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) return false;
    return ::unlink(path) == 0 || errno == ENOENT;
}

// Opens a report file of the front end for writing. It is never a symbolic link, a FIFO,
// a socket or a device: those are replaced by a new regular file first (ReplaceNonRegular),
// so that the front end still finds its records at the name. O_NOFOLLOW and O_NONBLOCK
// keep the open itself from following or waiting should one be planted after the look,
// and the fstat after it refuses what was opened unless it is a regular file.
vlibc::UniqueFd OpenReportFile(const char *path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ReplaceNonRegular(path)) return vlibc::UniqueFd();
        vlibc::UniqueFd fd(::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd && errno == ENOENT) {
            fd.reset(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
            if (!fd && errno == EEXIST) continue;  // made meanwhile: look at it again
        }
        if (!fd) {
            if (errno == ELOOP || errno == ENXIO) continue;  // a link or socket planted meanwhile
            return fd;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) return vlibc::UniqueFd();
        if (S_ISREG(st.st_mode)) return fd;
        // Something else was swapped in after the look: the next round replaces it.
    }
    return vlibc::UniqueFd();
}

}  // namespace

int WriteLockedText(const char *path, const char *text, int wait) {
    // A link, FIFO or the like at the name is taken away first, so that the file made in
    // its place is created holding the text like any missing one.
    if (!ReplaceNonRegular(path)) return -1;
    struct stat st;
    if (::lstat(path, &st) != 0 && errno == ENOENT) {
        // A missing file is created already holding the text, so that neither a reader nor
        // a crash ever finds it empty. No lock is needed: nobody can open it before then.
        // The name is linked, never opened, so a link planted there meanwhile is not followed.
        bool existed = false;
        if (vlibc::CreateWhole(path, text, 0644, &existed) == 0 && !existed) return 0;
        // Made by another process meanwhile, or not creatable that way: opened as it is.
    }
    vlibc::UniqueFd fd = OpenReportFile(path);
    if (!fd) return -1;

    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (!wait) return -2;
        bool locked = false;
        for (int retry = 0; retry < kLockRetries && !locked; ++retry) {
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
            if (!locked) ::usleep(kLockRetrySleepUs);
        }
        if (!locked) return -2;
    }

    // The descriptor was just opened, so the current position is the start of the file.
    int rc = vlibc::WriteAll(fd.get(), text, std::strlen(text)) == 0 ? 0 : -3;
    (void)::flock(fd.get(), LOCK_UN);  // closing releases it anyway
    return rc;
}

void WriteProgressIn(const char *path, char letter, int value) {
    char record[16];
    std::snprintf(record, sizeof record, "%c:%d:      ", letter, value);
    // A record that cannot be written is skipped; the run goes on.
    if (WriteLockedText(path, record, 1) == 0 && g_progressTap >= 0)
        (void)vlibc::WriteAll(g_progressTap, record, std::strlen(record));  // the test reads what arrives
}

void UpdateProgressTapForTest(int fd) { g_progressTap = fd; }

void WriteProgress(char letter, int value) { WriteProgressIn(kUpdateProgressPath, letter, value); }

int VLIBCErrorLogSet(const char *path, const char *text) {
    static constexpr const char *kModule = "error_log_set";
    if (!path || !text) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    vlibc::UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    if (vlibc::WriteAll(fd.get(), text, std::strlen(text)) != 0 || vlibc::WriteAll(fd.get(), "\n", 1) != 0 ||
        ::fsync(fd.get()) != 0 || fd.reset() != 0) {
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    return 0;
}

void AppendUpdateLogIn(const char *path, const char *message) {
    if (!message) return;
    char stamp[64] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    // The line buffer is the message plus 24 bytes: the 19-character stamp, the tab and the
    // terminator. Taken without throwing: when it cannot be had, nothing is logged and the
    // run goes on.
    const size_t size = std::strlen(message) + 24;
    std::unique_ptr<char, vlibc::FreeDeleter> line(static_cast<char *>(std::malloc(size)));
    if (!line) return;
    std::snprintf(line.get(), size, "%s\t%s", stamp, message);
    (void)VLIBCErrorLogSet(path, line.get());  // a lost log line never stops the run
}

void AppendUpdateLog(const char *message) { AppendUpdateLogIn(kUpdateLogPath, message); }

void RotateUpdateLogIn(const char *path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return;
    if (static_cast<long long>(st.st_size) > kUpdateLogMaxBytes) VLIBCFileTruncate(path);
}

void RotateUpdateLog() { RotateUpdateLogIn(kUpdateLogPath); }

void SetUpdateExtraMessageIn(const char *path, const char *text) {
    // Anything but a regular file at the front end's message file (a fixed name in /tmp,
    // open to every user) goes first: through a symbolic link the rewrite would read the
    // file it points to into the new message file and give the new file that file's owner,
    // and reading a FIFO that nobody writes would wait for ever.
    if (!ReplaceNonRegular(path)) return;
    // The front end reads the value in double quotes; the file keeps its other keys.
    (void)VLIBCFileSetKeyValue(path, "extramsg", text, "%s=\"%s\"\n");
}

void SetUpdateExtraMessage(const char *text) { SetUpdateExtraMessageIn(kUpdateMessagePath, text); }

const char *UpdateResultMessageKey(int code) {
    if (code < 0 || code >= kResultCount) return nullptr;
    return kMessageKeys[static_cast<size_t>(code)];
}
