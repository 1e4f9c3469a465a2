#include "corelib/file_rewrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/log.h"

namespace vlibc {

namespace {

constexpr const char *kModule = "file_rewrite";

// The directory that holds `path`: "/etc/a.conf" -> "/etc", "a.conf" -> ".", "/a" -> "/".
std::string ParentDir(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Syncs the directory that holds `path`, so that a completed rename survives a crash.
void SyncParentDir(const std::string &path) {
    const std::string dir = ParentDir(path);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    // The rename is already done and cannot be taken back; a failed directory sync only
    // weakens durability after a crash, so it is logged and not reported.
    if (::fsync(fd.get()) != 0) VLOG_DEBUG("fsync(%s) failed: %m", dir.c_str());
}

// Replaces the six X at the end of `tmpl` with random letters and digits.
void FillTemplate(std::string *tmpl) {
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the clock and the pid still differ between tries,
        // and a name that exists is detected and retried.
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) ^
                                     (static_cast<unsigned long long>(::getpid()) << 20) ^
                                     static_cast<unsigned long long>(ts.tv_sec);
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    const size_t at = tmpl->size() - sizeof bytes;
    for (size_t i = 0; i < sizeof bytes; ++i) (*tmpl)[at + i] = kChars[bytes[i] % (sizeof kChars - 1)];
}

// An unnamed file is named by linking its /proc/self/fd entry, which needs no privilege
// (linking the descriptor itself with AT_EMPTY_PATH would need CAP_DAC_READ_SEARCH).
constexpr const char *kProcFds = "/proc/self/fd";

// Gives the unnamed file open as `fd` the name "`target`.XXXXXX" (six random characters)
// in its directory. Returns the name, or an empty string (errno set) when it cannot be
// linked.
std::string NameUnnamedFile(int fd, const std::string &target) {
    const std::string proc = std::string(kProcFds) + "/" + std::to_string(fd);
    std::string name = target + ".XXXXXX";
    for (int attempt = 0; attempt < 100; ++attempt) {
        FillTemplate(&name);
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// Opens a file to write beside `path`: without a name (O_TMPFILE, `mode`) where the file
// system and /proc allow it, else a named "`path`.XXXXXX" (mkostemp, 0600) whose name goes
// into *temp (left empty for an unnamed file). An invalid descriptor when neither can be
// made (errno set, the failed mkostemp logged).
UniqueFd OpenBeside(const std::string &path, mode_t mode, std::string *temp) {
    temp->clear();
    UniqueFd fd;
    if (::access(kProcFds, X_OK) == 0)
        fd.reset(::open(ParentDir(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd) return fd;
    std::string tmpl = path + ".XXXXXX";
    fd.reset(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd) {
        VLOG_ERR("mkostemp(%s) failed: %m", tmpl.c_str());
        return fd;
    }
    *temp = tmpl;
    return fd;
}

}  // namespace

int CreateWhole(const std::string &path, std::string_view text, mode_t mode, bool *existed) {
    *existed = false;
    std::string temp;  // the named temporary file, when there is one
    UniqueFd fd = OpenBeside(path, mode, &temp);
    if (!fd) return kErrOpen;
    // Removes the named temporary file on every way out: once linked, `path` names the file.
    struct RemoveTemp {
        const std::string &name;
        ~RemoveTemp() {
            if (!name.empty()) (void)::unlink(name.c_str());  // already reported or harmless
        }
    } remove_temp{temp};
    // mkostemp makes the file 0600: give it the bits open(2) would have (the mask's read and
    // write bits; CreationMode() tells no more of it).
    if (!temp.empty() && ::fchmod(fd.get(), mode & ~static_cast<mode_t>(0666 & ~CreationMode())) != 0) {
        VLOG_ERR("fchmod(%s) failed: %m", temp.c_str());
        return kErrWrite;
    }
    if (WriteAll(fd.get(), text.data(), text.size()) != 0) {
        VLOG_ERR("write(%s) failed: %m", temp.empty() ? path.c_str() : temp.c_str());
        return kErrWrite;
    }
    const std::string from = temp.empty() ? std::string(kProcFds) + "/" + std::to_string(fd.get()) : temp;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), temp.empty() ? AT_SYMLINK_FOLLOW : 0) != 0) {
        if (errno == EEXIST) {
            *existed = true;
            return 0;
        }
        VLOG_ERR("linkat(%s) failed: %m", path.c_str());
        return kErrRename;
    }
    return 0;
}

mode_t CreationMode() {
    // The "Umask:" line of /proc/self/status shows the mask without the set-and-restore
    // dance of umask(2), which would briefly change it for other threads.
    UniqueFile status(std::fopen("/proc/self/status", "re"));
    if (status) {
        char line[256];
        while (std::fgets(line, sizeof line, status.get())) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                char *end = nullptr;
                const unsigned long mask = std::strtoul(line + 6, &end, 8);
                if (end != line + 6) return static_cast<mode_t>(0666 & ~mask);
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

int OpenRewriteSource(const char *path, UniqueFile *in, FileOwner *owner, bool *missing) {
    *missing = false;
    in->reset(std::fopen(path, "re"));
    if (!*in) {
        *missing = errno == ENOENT;
        return kErrOpen;
    }
    struct stat st;
    if (::fstat(::fileno(in->get()), &st) != 0) {
        in->reset();
        return kErrStat;
    }
    if (S_ISDIR(st.st_mode)) {
        in->reset();
        return kErrOpen;
    }
    *owner = FileOwner::Of(st);
    return 0;
}

int OwnerForRewrite(const char *path, FileOwner *owner) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT) return kErrStat;
        *owner = FileOwner::New(CreationMode());
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return kErrOpen;
    *owner = FileOwner::Of(st);
    return 0;
}

int StartRewrite(const char *path, UniqueFile *in, FileRewrite *rw, NewFileOwner create) {
    FileOwner owner;
    bool missing = false;
    if (int code = OpenRewriteSource(path, in, &owner, &missing); code != 0) {
        // Only a file that does not exist is created: any other reason to fail (no
        // permission, too many open files) must not cost the file its contents.
        if (!missing || !create) return code;
        owner = create();
    }
    return rw->Begin(path, owner);
}

FileRewrite::~FileRewrite() { Discard(); }

void FileRewrite::Discard() {
    out_.reset();
    if (!temp_.empty()) {
        if (::unlink(temp_.c_str()) != 0) VLOG_ERR("unlink(%s) failed: %m", temp_.c_str());
        temp_.clear();
    }
}

int FileRewrite::Begin(const std::string &path, const FileOwner &owner) {
    Discard();
    target_ = path;
    owner_ = owner;
    // The new contents go into a file without a name, which a crash cannot leave behind;
    // it gets its "%s.XXXXXX" name only in Commit(), just before the rename. A file system
    // that refuses O_TMPFILE, or a process without /proc to name the file through, gets
    // the named temporary file at once.
    UniqueFd fd = OpenBeside(path, 0600, &temp_);
    if (!fd) return kErrOpen;
    if (!temp_.empty()) VLOG_DEBUG("no unnamed file beside %s: a named temporary file is used", path.c_str());
    out_.reset(::fdopen(fd.get(), "w"));
    if (!out_) {
        VLOG_ERR("fdopen(%s) failed: %m", temp_.empty() ? path.c_str() : temp_.c_str());
        Discard();  // `fd` still owns the descriptor and closes it
        return kErrOpen;
    }
    (void)fd.release();  // now owned by the stream
    return 0;
}

int FileRewrite::Commit() {
    if (!out_) return kErrWrite;
    const int fd = ::fileno(out_.get());
    const char *what = temp_.empty() ? target_.c_str() : temp_.c_str();
    const char *failed = nullptr;
    // An unnamed file is linked after the stream is closed, through a second descriptor.
    UniqueFd to_link;
    if (std::fflush(out_.get()) != 0 || std::ferror(out_.get())) {
        failed = "write";
    } else if (::fsync(fd) != 0) {
        failed = "fsync";
    } else if (owner_.set_ids && ::fchown(fd, owner_.uid, owner_.gid) != 0) {
        failed = "fchown";
    } else if (::fchmod(fd, owner_.mode & 07777) != 0) {  // after fchown, which may clear set-id bits
        failed = "fchmod";
    } else if (temp_.empty() && !(to_link = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)))) {
        failed = "dup";
    }
    const int saved = errno;
    // Closed here rather than by the owner so that a failing close is seen.
    if (std::fclose(out_.release()) != 0 && !failed)
        failed = "close";
    else
        errno = saved;
    if (failed) {
        failed_step_ = failed;
        VLOG_ERR("%s(%s) failed: %m", failed, what);
        Discard();
        return kErrWrite;
    }
    if (to_link) {
        temp_ = NameUnnamedFile(to_link.get(), target_);
        if (temp_.empty()) {
            failed_step_ = "rename";
            VLOG_ERR("linkat(%s.XXXXXX) failed: %m", target_.c_str());
            return kErrRename;  // the unnamed file goes with its last descriptor
        }
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        failed_step_ = "rename";
        VLOG_ERR("rename(%s, %s) failed: %m", temp_.c_str(), target_.c_str());
        Discard();
        return kErrRename;
    }
    temp_.clear();
    SyncParentDir(target_);
    return 0;
}

int CopyStream(FILE *in, FILE *out) {
    char buf[8192];
    size_t n;
    bool written = true;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            written = false;
            break;
        }
    }
    if (std::ferror(in)) return kErrRead;
    return written ? 0 : kErrWrite;
}

int ReplaceFileContents(const char *path, std::string_view contents, FileRewrite *rw) {
    FileOwner owner;
    if (int code = OwnerForRewrite(path, &owner); code != 0) return code;
    if (int code = rw->Begin(path, owner); code != 0) return code;
    // A short write shows in the stream's error flag, which Commit() checks.
    (void)std::fwrite(contents.data(), 1, contents.size(), rw->out());
    return rw->Commit();
}

}  // namespace vlibc
