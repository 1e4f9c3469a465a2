// cksum: the appliance's checksum tool, in the BSD form that takes "-o ALGORITHM".
//
//   cksum -o 3 FILE...  one line per file: "CRC LENGTH FILE", CRC the ISO/IEC 8802-3
//                       CRC-32 in decimal (what "-o 3" selects on a BSD cksum), LENGTH the
//                       byte count.   "123456789" -> "3421780262 9 FILE"
//   cksum FILE...       the POSIX CRC, same layout (GNU cksum prints the same line).
//                       "123456789" -> "930766865 9 FILE"
//   no FILE             reads standard input and prints "CRC LENGTH".
//
// The boot image check runs "cksum -o 3 FILE" and compares the first two words with the
// checksum list, which the patch builder fills from the same code (crc.h). The BSD
// algorithms 1 and 2 (16-bit sums) are not provided: asking for them is an error.
// Exit status 0 when every file was read, 1 otherwise (a message per failing file on
// standard error; the other files are still printed).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/vexa-tools/crc.h"

namespace {

enum class Algorithm { kPosix, kIso8802 };

// Reads all of fd; false (errno set) on a read error.
bool SumFd(int fd, Algorithm alg, uint32_t *crc, uint64_t *length) {
    std::vector<unsigned char> buf(64 * 1024);
    vexa_tools::Crc32Iso iso;
    vexa_tools::CrcPosix posix;
    uint64_t total = 0;
    for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        if (alg == Algorithm::kIso8802)
            iso.Update(buf.data(), static_cast<size_t>(r));
        else
            posix.Update(buf.data(), static_cast<size_t>(r));
        total += static_cast<uint64_t>(r);
    }
    *crc = alg == Algorithm::kIso8802 ? iso.Value() : posix.Finish(total);
    *length = total;
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: cksum [-o 3] [FILE...]\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    Algorithm alg = Algorithm::kPosix;
    int i = 1;
    // Options come before the files; "--" ends them. "-o3" and "-o 3" are both accepted.
    while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0') {
        const char *opt = argv[i];
        if (std::strcmp(opt, "--") == 0) {
            ++i;
            break;
        }
        if (std::strncmp(opt, "-o", 2) != 0) {
            std::fprintf(stderr, "cksum: unknown option %s\n", opt);
            return Usage();
        }
        const char *value = opt[2] != '\0' ? opt + 2 : (i + 1 < argc ? argv[++i] : nullptr);
        if (value == nullptr) {
            std::fprintf(stderr, "cksum: -o needs an algorithm number\n");
            return Usage();
        }
        if (std::strcmp(value, "3") != 0) {
            std::fprintf(stderr,
                         "cksum: algorithm %s is not supported (only -o 3, the ISO/IEC 8802-3 CRC-32)\n",
                         value);
            return 1;
        }
        alg = Algorithm::kIso8802;
        ++i;
    }

    uint32_t crc = 0;
    uint64_t length = 0;
    if (i == argc) {
        if (!SumFd(STDIN_FILENO, alg, &crc, &length)) {
            std::fprintf(stderr, "cksum: standard input: %s\n", std::strerror(errno));
            return 1;
        }
        std::printf("%u %llu\n", crc, static_cast<unsigned long long>(length));
        return 0;
    }

    int status = 0;
    for (; i < argc; ++i) {
        const char *path = argv[i];
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "cksum: %s: %s\n", path, std::strerror(errno));
            status = 1;
            continue;
        }
        bool ok = SumFd(fd, alg, &crc, &length);
        int saved = errno;
        (void)::close(fd);  // read-only: nothing to lose on close
        if (!ok) {
            std::fprintf(stderr, "cksum: %s: %s\n", path, std::strerror(saved));
            status = 1;
            continue;
        }
        std::printf("%u %llu %s\n", crc, static_cast<unsigned long long>(length), path);
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "cksum: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}
