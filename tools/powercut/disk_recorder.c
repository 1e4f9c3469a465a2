// disk-recorder: a small FUSE file system that serves the image files of one host folder
// and records, in order, every write that reaches them and every flush.
//
//   disk-recorder BACKING_DIR MOUNT_POINT LOG_FILE
//
// It stays in the foreground and serves one request at a time, so that the log's order is
// the order in which the writes and flushes reached the files. A loop device whose
// backing file lies here passes the file system's cache flushes on as fsync of that file;
// FUSE without its write-back cache passes every write on at once. So the log holds, per
// image, what the disk would have received and when it was told to make it durable.
//
// Log records (native byte order), one write(2) each:
//   uint32 kind ('W' write, 'F' fsync, 'D' fdatasync, 'T' truncate), uint32 name length,
//   uint64 offset (truncate: the new size), uint64 data length, uint64 wall-clock time in
//   nanoseconds (to place the record among the events of a program's trace), the name,
//   then the data (writes only).
// The files must exist in BACKING_DIR before the mount; nothing can be created, removed
// or renamed through it.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int g_dir = -1;
static int g_log = -1;

struct record_header {
    uint32_t kind;
    uint32_t name_length;
    uint64_t offset;
    uint64_t length;
    uint64_t time_ns;
};

// "/vexaboot2.img" -> "vexaboot2.img"; the root itself is ".".
static const char *rel(const char *path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

// Appends one record. A record that cannot be logged fails the request that made it, so
// the log never silently misses a write that reached the image.
static int log_record(char kind, const char *path, uint64_t offset, const char *data, uint64_t length) {
    const char *name = rel(path);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct record_header h = {(uint32_t)kind, (uint32_t)strlen(name), offset, length,
                              (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec};
    struct iovec iov[3] = {{&h, sizeof h}, {(void *)name, h.name_length}, {(void *)data, data ? length : 0}};
    size_t want = sizeof h + h.name_length + (data ? length : 0);
    ssize_t n = writev(g_log, iov, 3);
    return n == (ssize_t)want ? 0 : -EIO;
}

static int rec_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    return fstatat(g_dir, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int rec_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t off,
                       struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;
    if (strcmp(path, "/") != 0) return -ENOTDIR;
    int fd = openat(g_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR *d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return -e;
    }
    struct dirent *e;
    while ((e = readdir(d)) != NULL) fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int rec_open(const char *path, struct fuse_file_info *fi) {
    int flags = fi->flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    int fd = openat(g_dir, rel(path), flags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int rec_read(const char *path, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int rec_write(const char *path, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
    ssize_t n = pwrite((int)fi->fh, buf, size, off);
    if (n < 0) return -errno;
    int rc = log_record('W', path, (uint64_t)off, buf, (uint64_t)n);
    return rc < 0 ? rc : (int)n;
}

static int rec_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
    (void)fi;
    return log_record(datasync ? 'D' : 'F', path, 0, NULL, 0);
}

static int rec_flush(const char *path, struct fuse_file_info *fi) {
    (void)path;
    (void)fi;
    return 0;  // a close, not a cache flush
}

static int rec_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int rec_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
    int rc;
    if (fi) {
        rc = ftruncate((int)fi->fh, size);
    } else {
        int fd = openat(g_dir, rel(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return -errno;
        rc = ftruncate(fd, size);
        int e = errno;
        close(fd);
        errno = e;
    }
    if (rc != 0) return -errno;
    return log_record('T', path, (uint64_t)size, NULL, 0);
}

static int rec_statfs(const char *path, struct statvfs *st) {
    (void)path;
    return fstatvfs(g_dir, st) == 0 ? 0 : -errno;
}

static void *rec_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->use_ino = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    return NULL;
}

static const struct fuse_operations kOps = {
    .getattr = rec_getattr,
    .truncate = rec_truncate,
    .open = rec_open,
    .read = rec_read,
    .write = rec_write,
    .statfs = rec_statfs,
    .flush = rec_flush,
    .release = rec_release,
    .fsync = rec_fsync,
    .readdir = rec_readdir,
    .init = rec_init,
};

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: disk-recorder BACKING_DIR MOUNT_POINT LOG_FILE\n");
        return 2;
    }
    g_dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_dir < 0) {
        fprintf(stderr, "disk-recorder: open %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    g_log = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (g_log < 0) {
        fprintf(stderr, "disk-recorder: create %s: %s\n", argv[3], strerror(errno));
        return 1;
    }
    // Foreground, single-threaded; other processes (the appliance's loop devices run as
    // root too) may use the mount.
    char *fuse_argv[] = {argv[0], "-f", "-s", "-o", "allow_other,fsname=disk-recorder", argv[2], NULL};
    int rc = fuse_main(6, fuse_argv, &kOps, NULL);
    close(g_log);
    return rc;
}
