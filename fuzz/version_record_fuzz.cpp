// The VERSION files of an installed system and of a patch, and the compatibility rules on
// what they hold: any text reads as a valid record or is refused with its code, and the
// check decides as its rules say.
//
// Input: the model identifier line, the system's VERSION text, a NUL, the patch's.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "updater/version_check.h"

namespace {

void MakeDirs() {
    for (const char *d : {"patch", "root", "root/etc.defaults"})
        (void)::mkdir(vos_fuzz::ScratchPath(d).c_str(), 0755);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    static const bool made = (MakeDirs(), true);
    (void)made;
    vos_fuzz::Input in(data, size);
    const std::string unique = in.Line();
    const std::string rest = in.Rest();
    const size_t nul = rest.find('\0');
    const std::string system_text = rest.substr(0, nul);
    const std::string patch_text = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    vos_fuzz::WriteFile(vos_fuzz::ScratchPath("root/etc.defaults/vexainfo.conf"),
                        "unique=\"" + unique + "\"\n");
    vos_fuzz::WriteFile(vos_fuzz::ScratchPath("root/etc.defaults/VERSION"), system_text);
    vos_fuzz::WriteFile(vos_fuzz::ScratchPath("patch/VERSION"), patch_text);

    SystemVersionRecord sys{};
    PatchVersionRecord patch{};
    int sys_code = 0, patch_code = 0;
    const int s = ReadSystemVersion(vos_fuzz::ScratchPath("root").c_str(), &sys, &sys_code);
    const int p = ReadPatchVersion(vos_fuzz::ScratchPath("patch").c_str(), &patch, &patch_code);
    FUZZ_CHECK(s == 0 || (s == -1 && (sys_code == 6 || sys_code == 8)));
    FUZZ_CHECK(p == 0 || (p == -1 && (patch_code == 7 || patch_code == 9)));
    if (s == 0) {
        FUZZ_CHECK(sys.buildNumber != 0 && sys.combinedVersion >= 100);
        FUZZ_CHECK(sys.combinedVersion == CombinedVersion(sys.majorVersion, sys.minorVersion));
        FUZZ_CHECK(std::memchr(sys.unique, '\0', sizeof sys.unique) != nullptr);
    }
    if (p == 0) {
        FUZZ_CHECK(patch.buildNumber != 0 && patch.combinedVersion >= 100);
        FUZZ_CHECK(patch.combinedVersion == CombinedVersion(patch.majorVersion, patch.minorVersion));
    }
    if (s != 0 || p != 0) return 0;

    const std::string message = vos_fuzz::ScratchPath("update.message");
    const std::string progress = vos_fuzz::ScratchPath("update.progress");
    const std::string log = vos_fuzz::ScratchPath("update.log");
    const UpdateReportPaths reports{progress.c_str(), message.c_str(), log.c_str()};
    for (int network = 0; network <= 1; ++network) {
        for (int mode : {kCompatUpdate, kCompatOnDisk}) {
            int code = 0;
            const int r = CheckVersionCompat(&sys, &patch, network, mode, &code, reports);
            int want = 0;
            if (sys.majorVersion <= 1 || patch.majorVersion <= 1)
                want = 13;
            else if (!network && sys.combinedVersion < 400)
                want = 20;
            else if (mode == kCompatOnDisk ? patch.buildNumber < sys.buildNumber
                                           : patch.buildNumber <= sys.buildNumber)
                want = 10;
            FUZZ_CHECK(r == (want == 0 ? 0 : -1));
            if (want != 0) FUZZ_CHECK(code == want);
        }
    }
    // The log of a long-running fuzzer must not grow without end.
    (void)::truncate(log.c_str(), 0);
    return 0;
}
