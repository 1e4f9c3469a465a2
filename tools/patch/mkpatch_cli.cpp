// vexa-mkpatch: writes an unpacked update patch for the developer kit.
//
//   vexa-mkpatch --updater build/updater/updater --buildnumber 3100
//                --file bios.ROM=rom.bin --trailer /volume1/upd@te    (one line)
//
// Starts from the builder's default patch (see patch_builder.h) and changes what the
// options say. Exit status 0 when the patch was written; 1 when it could not be (a file
// cannot be read, the build fails: a failed build leaves no files behind); 2 on a usage
// error (the reason and the usage). Every failure says why on standard error.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/patch/mkpatch_cli.h"
#include "tools/patch/patch_builder.h"

namespace vexa_patch {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The stream is a parameter because --help prints to stdout as a successful request, while
// UsageError sends the same text to stderr.
void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: vexa-mkpatch [options] DIR\n"
                 "  --updater PATH        copy PATH in as the program file \"updater\"\n"
                 "  --unique TEXT         model identifier (default %s)\n"
                 "  --major N, --minor N, --buildphase N, --buildnumber N   version (default 4.2, phase 1, "
                 "build 3000)\n"
                 "  --set KEY=VALUE       set any VERSION key (extractsize, packageextractsize, ...)\n"
                 "  --archive-bytes N     decompressed size of hda1.tgz; also sets extractsize\n"
                 "  --archive-xz PATH     copy the xz file PATH in as hda1.tgz; extractsize from its size\n"
                 "  --no-archive          leave hda1.tgz out\n"
                 "  --no-packages         leave the packages folder out\n"
                 "  --file NAME=PATH      add or replace a plain file from PATH (bios.ROM, bios_r2.ROM,\n"
                 "                        VexaBootLoader.efi, startup.nsh, uboot_do_upd.sh, zImage, ...)\n"
                 "  --trailer             end checksum.vexa with its \"# Vexacksum\" totals line\n"
                 "  --sign-key KEY.pem    sign the manifest with this Ed25519 private key (made with\n"
                 "                        openssl genpkey -algorithm ed25519 -out KEY.pem)\n"
                 "  --no-manifest         write no manifest.vexa (by default it lists every file of\n"
                 "                        the patch with its size and SHA-256)\n"
                 "  -h, --help            this text\n",
                 kDefaultUnique);
}

// A usage error: the reason, then the usage, on standard error.
int UsageError(const std::string &why) {
    std::fprintf(stderr, "vexa-mkpatch: %s\n", why.c_str());
    Usage(stderr);
    return kExitUsage;
}

// Splits at the first '=', so the value may hold more of them: "a=b=c" gives "a" and "b=c". "KEY="
// passes with an empty value; "=x" and text without '=' are refused, and then neither output is
// touched.
bool SplitPair(const char *arg, std::string *left, std::string *right) {
    std::string s = arg;
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *left = s.substr(0, eq);
    *right = s.substr(eq + 1);
    return true;
}

bool ParseBytes(const char *arg, uint64_t *out) {
    char *end = nullptr;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value has
    // to be cleared first.
    errno = 0;
    unsigned long long v = std::strtoull(arg, &end, 10);
    // end == arg means that no digits were found, and a character left at end means trailing text,
    // as in "12k". The '-' test is needed because strtoull would accept "-5" and wrap it to
    // 18446744073709551611.
    if (errno != 0 || end == arg || *end != '\0' || arg[0] == '-') return false;
    *out = v;
    return true;
}

}  // namespace

// Each option edits one PatchSpec that starts from the defaults, and BuildPatch runs once after
// the whole command line has been read. A mistake found while parsing therefore returns before the
// patch folder is touched.
int MkPatchMain(int argc, char **argv) {
    // Values start at 256, above the range of a char, so a long option cannot be mistaken for 'h'
    // or for the '?' that getopt_long returns on an error.
    enum {
        kUpdater = 256,
        kUnique,
        kMajor,
        kMinor,
        kPhase,
        kBuild,
        kSet,
        kArchiveBytes,
        kNoArchive,
        kNoPackages,
        kFile,
        kTrailer,
        kArchiveXz,
        kSignKey,
        kNoManifest
    };
    // With a null flag pointer getopt_long returns the last field, which the switch below tests.
    // The all-zero entry ends the table and has to stay last.
    static const option kLong[] = {{"updater", required_argument, nullptr, kUpdater},
                                   {"unique", required_argument, nullptr, kUnique},
                                   {"major", required_argument, nullptr, kMajor},
                                   {"minor", required_argument, nullptr, kMinor},
                                   {"buildphase", required_argument, nullptr, kPhase},
                                   {"buildnumber", required_argument, nullptr, kBuild},
                                   {"set", required_argument, nullptr, kSet},
                                   {"archive-bytes", required_argument, nullptr, kArchiveBytes},
                                   {"no-archive", no_argument, nullptr, kNoArchive},
                                   {"no-packages", no_argument, nullptr, kNoPackages},
                                   {"file", required_argument, nullptr, kFile},
                                   {"trailer", no_argument, nullptr, kTrailer},
                                   {"archive-xz", required_argument, nullptr, kArchiveXz},
                                   {"sign-key", required_argument, nullptr, kSignKey},
                                   {"no-manifest", no_argument, nullptr, kNoManifest},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};

    PatchSpec spec;
    // PatchSpec leaves the manifest off; turning it on before the loop lets --no-manifest clear it
    // again.
    spec.manifest = true;
    optind = 0;  // a full rescan, so the command line can be parsed more than once per process
    int c;
    // Options take effect in the order given, so a later one wins: --major 4 --set majorversion=5
    // leaves 5.
    while ((c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1) {
        std::string key, value;
        uint64_t bytes = 0;
        switch (c) {
            case 'h':
                Usage(stdout);
                return 0;
            case kUpdater:
                spec.updaterFrom = optarg;
                break;
            case kUnique:
                spec.version->Set("unique", optarg);
                break;
            case kMajor:
                spec.version->Set("majorversion", optarg);
                break;
            case kMinor:
                spec.version->Set("minorversion", optarg);
                break;
            case kPhase:
                spec.version->Set("buildphase", optarg);
                break;
            case kBuild:
                spec.version->Set("buildnumber", optarg);
                break;
            case kSet:
                if (!SplitPair(optarg, &key, &value))
                    return UsageError(std::string("--set needs KEY=VALUE, not \"") + optarg + "\"");
                spec.version->Set(key, value);
                break;
            case kArchiveBytes:
                if (!ParseBytes(optarg, &bytes))
                    return UsageError(std::string("--archive-bytes needs a byte count, not \"") + optarg +
                                      "\"");
                // This also rewrites extractsize in whole KiB, rounded up: 65537 bytes gives 65. A
                // --set extractsize=N placed later overrides it, one placed earlier is lost.
                spec.SetArchiveBytes(bytes);
                break;
            case kArchiveXz:
                // An unusable file is not a usage error: the status is 1 and the usage text is not
                // printed.
                if (!spec.UseXzFile(optarg, &value)) {
                    std::fprintf(stderr, "vexa-mkpatch: --archive-xz: %s\n", value.c_str());
                    return kExitFailure;
                }
                break;
            case kNoArchive:
                spec.hda1.reset();
                break;
            case kNoPackages:
                spec.packages.reset();
                break;
            case kFile:
                if (!SplitPair(optarg, &key, &value))
                    return UsageError(std::string("--file needs NAME=PATH, not \"") + optarg + "\"");
                // operator[] adds the entry when the name is new, with FileItem's mode 0644; for a
                // name already in the map the bytes are replaced and the mode stays. Whether the
                // name itself is allowed is checked later by the builder, so --file a/b=x ends
                // with status 1, not 2.
                if (!ReadWholeFile(value, &spec.files[key].data, nullptr)) {
                    std::fprintf(stderr, "vexa-mkpatch: cannot read %s\n", value.c_str());
                    return kExitFailure;
                }
                break;
            case kTrailer:
                spec.checksum.trailer = true;
                break;
            case kSignKey:
                // The optional needs a string in it before ReadWholeFile can fill it. This step
                // just loads the bytes; whether they are a private key is found out when the
                // manifest is written.
                spec.signKeyPem.emplace();
                if (!ReadWholeFile(optarg, &*spec.signKeyPem, &value)) {
                    std::fprintf(stderr, "vexa-mkpatch: --sign-key: %s\n", value.c_str());
                    return 1;
                }
                break;
            case kNoManifest:
                spec.manifest = false;
                break;
            // getopt_long returns '?' both for an unknown option and for a missing argument, hence
            // the joint wording.
            default:
                return UsageError("unknown option or missing value");
        }
    }
    if (argc - optind < 1) return UsageError("no patch folder given");
    if (argc - optind > 1) return UsageError("one patch folder only");
    // Checked after the loop so that the order of the two options does not matter. Without it the
    // builder would write a manifest anyway, since a key alone is enough for that.
    if (spec.signKeyPem && !spec.manifest)
        return UsageError("--sign-key signs the manifest: it cannot go with --no-manifest");
    std::string error;
    if (!BuildPatch(spec, argv[optind], &error)) {
        std::fprintf(stderr, "vexa-mkpatch: %s\n", error.c_str());
        return kExitFailure;
    }
    return 0;
}

}  // namespace vexa_patch
