// The checksum list "checksum.vexa" of the boot images and the sample behind its keys:
// any list text is verified or refused without harm, and a list made right for a file of
// the input's bytes verifies.
//
// The list check runs "/usr/bin/cksum -o 3" and keeps its answer in /tmp/cksum.tmp, so the
// fuzzer runs in a mount namespace of its own (root needed): the appliance's cksum
// (vexa_cksum) is mounted over /usr/bin/cksum, and then a memory file system over /tmp (in
// that order, so that a build tree under /tmp still gives its cksum). A fuzzer that cannot
// set this up says why and exits 1: without it no checksum would ever be checked.
//
// Input: one byte (bit 0: a list made for the rest as a file; else the rest is the list,
// bit 1: trailer required), then the rest.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/vexa-tools/crc.h"
#include "updater/checksum_verify.h"

namespace {

// The files a fuzzed list may name: images of some sizes, a link and a FIFO.
void MakeImages(const std::string &dir) {
    (void)::mkdir(dir.c_str(), 0755);
    vos_fuzz::WriteFile(dir + "/zImage", std::string(5000, 'z') + "kernel");
    vos_fuzz::WriteFile(dir + "/rd.gz", "\x1f\x8b\x08");
    vos_fuzz::WriteFile(dir + "/empty", "");
    (void)::symlink("zImage", (dir + "/vender").c_str());
    (void)::mkfifo((dir + "/fifo").c_str(), 0644);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *failed = nullptr;
    if (::geteuid() != 0)
        failed = "needs root (a private mount namespace)";
    else if (::unshare(CLONE_NEWNS) != 0)
        failed = "unshare(CLONE_NEWNS)";
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        failed = "making the mounts private";
    else if (::mount(VEXA_CKSUM_PATH, "/usr/bin/cksum", nullptr, MS_BIND, nullptr) != 0)
        failed = "mounting " VEXA_CKSUM_PATH " over /usr/bin/cksum";
    else if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0)
        failed = "mounting a memory file system over /tmp";
    if (failed != nullptr) {
        std::fprintf(stderr, "checksum_list fuzzer: cannot check lists: %s%s%s\n", failed,
                     ::geteuid() == 0 ? ": " : "", ::geteuid() == 0 ? std::strerror(errno) : "");
        std::exit(1);
    }
    MakeImages(vos_fuzz::ScratchPath("list"));
    (void)::mkdir(vos_fuzz::ScratchPath("made").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 13) return 0;
    vos_fuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const std::string rest = in.Rest();

    if ((mode & 1) == 0) {
        const std::string dir = vos_fuzz::ScratchPath("list");
        vos_fuzz::WriteFile(dir + "/checksum.vexa", rest);
        const int rc = VEXAChecksumFileVerify(dir.c_str(), (mode & 2) != 0);
        FUZZ_CHECK(rc == 0 || rc == kChecksumOpen || rc == kChecksumShortRead || rc == kChecksumSeek ||
                   rc == kChecksumStat || rc == kChecksumBadKey || rc == kChecksumMismatch ||
                   rc == kChecksumCommand);
        return 0;
    }

    // A file of the rest's bytes, sampled where the input says.
    const std::string dir = vos_fuzz::ScratchPath("made");
    const std::string file = dir + "/image";
    vos_fuzz::WriteFile(file, rest);
    const int64_t s = static_cast<int64_t>(rest.size());
    const int position = s == 0 ? 0 : static_cast<int>((mode >> 1) % s);
    int key = static_cast<int>(s + position);
    int sum = -1, got_size = -1;
    FUZZ_CHECK(VEXAChecksumSample(file.c_str(), &key, &sum, &got_size) == 0);
    FUZZ_CHECK(got_size == static_cast<int>(s));
    if (s > 0) {
        // Fewer than four bytes to the end: the sample steps back.
        int64_t p = position;
        if (p + 4 > s) p = p > 3 ? p - 4 : (s > 3 ? s - 4 : 0);
        int want = 0;
        for (int64_t i = p; i < p + 4 && i < s; ++i)
            want += static_cast<unsigned char>(rest[static_cast<size_t>(i)]);
        FUZZ_CHECK(key == p);
        FUZZ_CHECK(sum == want);
    }

    // The list as the patch builder writes it verifies, trailer and all.
    vexa_tools::Crc32Iso crc;
    crc.Update(rest.data(), rest.size());
    const int record_key = static_cast<int>(s + position);
    char list[512];
    std::snprintf(list, sizeof list, "%u %lld image %d %d\n# Vexacksum %lld %d %d\n", crc.Value(),
                  static_cast<long long>(s), record_key, sum, static_cast<long long>(s), record_key, sum);
    vos_fuzz::WriteFile(dir + "/checksum.vexa", list);
    const int rc = VEXAChecksumFileVerify(dir.c_str(), 1);
    FUZZ_CHECK(rc == 0);
    return 0;
}
