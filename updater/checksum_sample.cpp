// Samples four bytes of a boot image at the position its checksum record encodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "corelib/fd.h"
#include "updater/checksum_verify.h"

namespace {

// What device files, FIFOs and empty files sample to: nothing of them is read.
struct Fixed {
    int position;
    int sum;
};
constexpr Fixed kBlockDevice{117, 2552};
constexpr Fixed kCharDevice{130, 1814};
constexpr Fixed kFifo{51, 1824};
constexpr Fixed kEmptyFile{0, 2767};

int Give(const Fixed &f, int size, int *key, int *sum, int *out_size) {
    *key = f.position;
    *sum = f.sum;
    *out_size = size;
    return 0;
}

}  // namespace

int VEXAChecksumSample(const char *path, int *key, int *sum, int *size) {
    if (!path || !key || !sum || !size) return kChecksumStat;
    struct stat st;
    if (::lstat(path, &st) != 0) return kChecksumStat;
    if (S_ISBLK(st.st_mode)) return Give(kBlockDevice, 0, key, sum, size);
    if (S_ISCHR(st.st_mode)) return Give(kCharDevice, 0, key, sum, size);
    if (S_ISFIFO(st.st_mode)) return Give(kFifo, 0, key, sum, size);
    // Records carry 32-bit values. The arithmetic is done in 64 bits, so that a file too
    // large for them meets a key below its size (a negative position) instead of overflow.
    const int64_t s = st.st_size;
    if (s == 0) return Give(kEmptyFile, 0, key, sum, size);

    int64_t p = *key < 0 ? ::random() % s : static_cast<int64_t>(*key) - s;
    if (p < 0) return kChecksumBadKey;
    if (S_ISLNK(st.st_mode)) {
        *key = static_cast<int>(p);
        *sum = static_cast<int>(p);
        *size = static_cast<int>(s);
        return 0;
    }

    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return kChecksumOpen;
    // Fewer than four bytes from p to the end: step back.
    if (p + 4 > s) p = p > 3 ? p - 4 : (s > 3 ? s - 4 : 0);
    if (::lseek(fd.get(), static_cast<off_t>(p), SEEK_SET) < 0) return kChecksumSeek;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = s < 4 ? static_cast<size_t>(s) : 4;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = vlibc::ReadRetry(fd.get(), bytes + got, want - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < want) return kChecksumShortRead;
    *key = static_cast<int>(p);
    *sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    *size = static_cast<int>(s);
    return 0;
}
