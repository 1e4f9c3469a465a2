/* Board-controller emulation for the virtual appliance.
 *
 * The appliance's board-control driver answers ioctls on "/dev/vexabios". This kernel has
 * no such driver (and no CUSE to write one in user space), so the harness injects this
 * library with LD_PRELOAD into the programs it runs, and links the same code into the
 * programs that use the harness (for functions forked into an appliance; outside one
 * there is no "/dev/vexabios" to open). It watches open/openat/close for the
 * exact path "/dev/vexabios"; an ioctl on a descriptor opened that way is recorded and
 * answered here instead of reaching the kernel. Every other descriptor passes through.
 *
 * Files (inside the appliance; the harness creates the directory):
 *   /run/vexabios-shim/requests  append-only capture. One record per ioctl, written with a
 *                                single write(2) on an O_APPEND descriptor, so records from
 *                                concurrent processes never interleave:
 *                                  u32 request, u32 length, then `length` bytes of the
 *                                  argument as the program passed it (little endian).
 *   /run/vexabios-shim/answers   "power_control=N" and "command=N" lines: the return value
 *                                of the power-control query and of a board command.
 *   /run/vexabios-shim/superio   the emulated super-I/O register, a decimal number. A
 *                                register read returns it; a register write stores it.
 *
 * What it does not see: descriptors duplicated with dup/fcntl, and opens made inside the
 * C library (fopen). The appliance code opens the device with open(2), as the driver
 * expects. A program run without the shim gets ENOTTY from the plain file standing in for
 * the device node, as on a machine without the driver.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define DEVICE_PATH "/dev/vexabios"
#define STATE_DIR "/run/vexabios-shim"
#define MAX_TRACKED 4096

#define REQ_COMMAND 0xC0884B01u       /* board command record, 136 bytes */
#define REQ_SET_SCHEDULE 0xC1344B13u  /* power-on schedule record, 308 bytes */
#define REQ_SUPERIO_READ 0xC0034BD8u  /* {4, 0xFA, value}: value filled in */
#define REQ_SUPERIO_WRITE 0xC0034BD9u /* {4, 0xFA, value}: value stored */
#define REQ_POWER_QUERY 0xC0044BDAu   /* no argument; the answer is the return value */

static unsigned char g_tracked[MAX_TRACKED];

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*close_fn)(int);
typedef int (*ioctl_fn)(int, unsigned long, ...);

static void *next_symbol(const char *name) { return dlsym(RTLD_NEXT, name); }

static int is_device(const char *path) { return path != NULL && strcmp(path, DEVICE_PATH) == 0; }

static int track(int fd, const char *path) {
    if (fd >= 0 && fd < MAX_TRACKED) g_tracked[fd] = (unsigned char)is_device(path);
    return fd;
}

static int is_tracked(int fd) { return fd >= 0 && fd < MAX_TRACKED && g_tracked[fd]; }

static int raw_open(const char *path, int flags, mode_t mode) {
    static open_fn real;
    if (!real) real = (open_fn)next_symbol("open");
    return real(path, flags, mode);
}

/* Reads the start of a state file into buf as a C string; 0 when it is missing or empty. */
static int read_state(const char *path, char *buf, size_t size) {
    int fd = raw_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    return 1;
}

/* Reads "key=N" from the answers file; `dflt` when the file or the key is missing. */
static long answer(const char *key, long dflt) {
    char buf[512];
    if (!read_state(STATE_DIR "/answers", buf, sizeof buf)) return dflt;
    size_t klen = strlen(key);
    for (char *line = buf; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        if (strncmp(line, key, klen) == 0 && line[klen] == '=') return strtol(line + klen + 1, NULL, 0);
    }
    return dflt;
}

static int read_register(void) {
    char buf[32];
    if (!read_state(STATE_DIR "/superio", buf, sizeof buf)) return 0;
    return (int)(strtol(buf, NULL, 0) & 0xFF);
}

static void write_register(int value) {
    int fd = raw_open(STATE_DIR "/superio", O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%d\n", value & 0xFF);
    (void)!write(fd, buf, (size_t)n); /* best effort: the capture still shows the request */
    close(fd);
}

static void record(unsigned long request, const void *arg) {
    uint32_t size = (uint32_t)_IOC_SIZE(request);
    if (arg == NULL) size = 0;
    unsigned char buf[8 + 16384];
    if (size > sizeof buf - 8) size = sizeof buf - 8;
    uint32_t req32 = (uint32_t)request;
    memcpy(buf, &req32, 4);
    memcpy(buf + 4, &size, 4);
    if (size) memcpy(buf + 8, arg, size);
    int fd = raw_open(STATE_DIR "/requests", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return; /* not inside an appliance: nothing to record into */
    (void)!write(fd, buf, 8 + (size_t)size);
    close(fd);
}

static int emulate(unsigned long request, void *arg) {
    int saved = errno;
    record(request, arg);
    errno = saved;
    switch ((uint32_t)request) {
        case REQ_POWER_QUERY:
            return (int)answer("power_control", 0);
        case REQ_COMMAND:
            return (int)answer("command", 0);
        case REQ_SET_SCHEDULE:
            return 0;
        case REQ_SUPERIO_READ:
            if (arg == NULL) {
                errno = EFAULT;
                return -1;
            }
            ((unsigned char *)arg)[2] = (unsigned char)read_register();
            return 0;
        case REQ_SUPERIO_WRITE:
            if (arg == NULL) {
                errno = EFAULT;
                return -1;
            }
            write_register(((unsigned char *)arg)[2]);
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

static mode_t mode_arg(int flags, va_list ap) {
    if (flags & (O_CREAT | O_TMPFILE)) return (mode_t)va_arg(ap, int);
    return 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return track(raw_open(path, flags, mode), path);
}

int open64(const char *path, int flags, ...) {
    static open_fn real;
    if (!real) real = (open_fn)next_symbol("open64");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return track(real(path, flags, mode), path);
}

int openat(int dirfd, const char *path, int flags, ...) {
    static openat_fn real;
    if (!real) real = (openat_fn)next_symbol("openat");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return track(real(dirfd, path, flags, mode), path);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    static openat_fn real;
    if (!real) real = (openat_fn)next_symbol("openat64");
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return track(real(dirfd, path, flags, mode), path);
}

/* The fortified entry points that _FORTIFY_SOURCE builds call instead of open(). */
int __open_2(const char *path, int flags) { return track(raw_open(path, flags, 0), path); }
int __open64_2(const char *path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char *path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char *path, int flags) { return openat64(dirfd, path, flags); }

int close(int fd) {
    static close_fn real;
    if (!real) real = (close_fn)next_symbol("close");
    if (fd >= 0 && fd < MAX_TRACKED) g_tracked[fd] = 0;
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    if (!real) real = (ioctl_fn)next_symbol("ioctl");
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (is_tracked(fd)) return emulate(request, arg);
    return real(fd, request, arg);
}
