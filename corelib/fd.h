// Owned file descriptors and streams, and the one place that retries on EINTR.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vlibc {

// A move-only owner of one file descriptor. close() is never retried: after EINTR the
// descriptor is already gone on Linux, and retrying could close someone else's.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes the held descriptor; returns close()'s result (0 when nothing was held).
    int reset(int fd = -1) {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = fd;
        return rc;
    }

private:
    int fd_ = -1;
};

// Frees what malloc() and its kin returned: std::unique_ptr<char, vlibc::FreeDeleter>.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) (void)std::fclose(f);  // error paths only; writers close explicitly and check
    }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A stream from popen(); pclose() waits for the command. Only for reading output whose
// exit status the caller does not judge.
struct PipeCloser {
    void operator()(FILE *f) const {
        if (f) (void)::pclose(f);
    }
};
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

// read(2) retried on EINTR.
inline ssize_t ReadRetry(int fd, void *buf, size_t n) {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

// Writes all n bytes, retrying on EINTR and short writes. Returns 0 or -1 (errno set).
inline int WriteAll(int fd, const void *buf, size_t n) {
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// waitpid(2) retried on EINTR.
inline pid_t WaitPidRetry(pid_t pid, int *status, int options) {
    pid_t r;
    do r = ::waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

// Sleeps for `ns` nanoseconds (below one second), going on after a signal interrupts it.
inline void SleepNsRetry(long ns) {
    struct timespec ts = {0, ns};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace vlibc
