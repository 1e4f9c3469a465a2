#include "corelib/file_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "corelib/err.h"
#include "corelib/log.h"

namespace vlibc {

namespace {

constexpr const char *kModule = "file_rewrite";

// Syncs the directory that holds `path`, so that a completed rename survives a crash.
void SyncParentDir(const std::string &path) {
    const size_t slash = path.rfind('/');
    std::string dir;
    if (slash == std::string::npos) dir.assign(".");
    else if (slash == 0) dir.assign("/");
    else dir.assign(path, 0, slash);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    // The rename is already done and cannot be taken back; a failed directory sync only
    // weakens durability after a crash, so it is logged and not reported.
    if (::fsync(fd.get()) != 0) VLOG_DEBUG("fsync(%s) failed: %m", dir.c_str());
}

}  // namespace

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
    std::string tmpl;
    tmpl.reserve(path.size() + 7);
    tmpl.append(path).append(".XXXXXX");
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd) {
        VLOG_ERR("mkostemp(%s) failed: %m", tmpl.c_str());
        return kErrOpen;
    }
    temp_ = tmpl;
    out_.reset(::fdopen(fd.get(), "w"));
    if (!out_) {
        VLOG_ERR("fdopen(%s) failed: %m", temp_.c_str());
        Discard();  // `fd` still owns the descriptor and closes it
        return kErrOpen;
    }
    (void)fd.release();  // now owned by the stream
    return 0;
}

int FileRewrite::Commit() {
    if (!out_ || temp_.empty()) return kErrWrite;
    const int fd = ::fileno(out_.get());
    const char *failed = nullptr;
    if (std::fflush(out_.get()) != 0 || std::ferror(out_.get())) {
        failed = "write";
    } else if (::fsync(fd) != 0) {
        failed = "fsync";
    } else if (owner_.set_ids && ::fchown(fd, owner_.uid, owner_.gid) != 0) {
        failed = "fchown";
    } else if (::fchmod(fd, owner_.mode & 07777) != 0) {  // after fchown, which may clear set-id bits
        failed = "fchmod";
    }
    const int saved = errno;
    // Closed here rather than by the owner so that a failing close is seen.
    if (std::fclose(out_.release()) != 0 && !failed) failed = "close";
    else errno = saved;
    if (failed) {
        VLOG_ERR("%s(%s) failed: %m", failed, temp_.c_str());
        Discard();
        return kErrWrite;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        VLOG_ERR("rename(%s, %s) failed: %m", temp_.c_str(), target_.c_str());
        Discard();
        return kErrRename;
    }
    temp_.clear();
    SyncParentDir(target_);
    return 0;
}

}  // namespace vlibc
