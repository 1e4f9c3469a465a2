// Builds unpacked update patches for tests and the developer kit.
//
// A patch is a directory holding the updater's inputs: "VERSION", the boot images
// ("zImage", "rd.gz", "vender", "grub_cksum.vexa"), their checksum list "checksum.vexa",
// the system archive "hda1.tgz" (an xz stream), the "packages" folder, "indexdb.tgz",
// the program file "updater", and on request "bios.ROM", "bios_r2.ROM",
// "VexaBootLoader.efi", "startup.nsh" and "uboot_do_upd.sh".
//
// PatchSpec's defaults describe a patch that passes the updater's checks on a matching
// appliance (model kDefaultUnique, VOS 4.2 build 3000, sizes that fit small volumes).
// Every item can be left out, replaced or damaged, so a test can build exactly the broken
// patch it needs:
//
//   vexa_patch::PatchSpec spec;
//   spec.updaterFrom = "/path/to/updater";
//   spec.version->Remove("buildnumber");            // VERSION without a build number
//   spec.files.erase("rd.gz");                      // a required boot image missing
//   spec.checksum.trailer = true;                   // list ends with "# Vexacksum ..."
//   std::string err;
//   if (!vexa_patch::BuildPatch(spec, "/tmp/p/upd@te", &err)) FAIL() << err;
//
// The checksum list is computed from the files as written, with the same CRC code as the
// appliance's cksum tool ("cksum -o 3": the ISO/IEC 8802-3 CRC-32), so the updater's
// verification accepts it unless a test asks otherwise.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa_patch {

// Model identifier ("unique") of the default patch; the appliance under test must carry the
// same value (letter case aside) in /etc.defaults/vexainfo.conf.
inline constexpr const char *kDefaultUnique = "vexa_x86_vs200";
inline constexpr uint64_t kDefaultArchiveBytes = 64 * 1024;  // decompressed hda1.tgz

// Names in the order of the updater's boot image table; the default checksum list covers
// the ones the patch has, except the list itself.
inline constexpr const char *kBootTableNames[] = {"zImage",   "rd.gz",   "vender",  "grub_cksum.vexa",
                                                  "hda1.tgz", "updater", "VERSION", "checksum.vexa"};

// One file: its bytes and permission bits.
struct FileItem {
    std::string data;
    mode_t mode = 0644;
};

// Deterministic, non-repeating-looking bytes for test files, different for each tag:
// FillerBytes("zImage", 4) always gives the same 4 bytes.
std::string FillerBytes(std::string_view tag, size_t size);

// Rounds bytes up to whole KiB: 1 -> 1, 1024 -> 1, 1025 -> 2.
uint64_t KiBCeil(uint64_t bytes);

// The patch's "VERSION" file.
struct VersionFile {
    // Keys in file order: unique, majorversion, minorversion, buildphase, buildnumber,
    // extractsize, packageextractsize, indexdbextractsize (sizes in KiB).
    std::vector<std::pair<std::string, std::string>> keys;
    bool quoted = true;                  // key="value" as appliances write it; false: key=value
    std::optional<std::string> rawText;  // written verbatim instead of the keys ("" = empty file)
    mode_t mode = 0644;                  // e.g. 0200: present, but not readable by its owner

    VersionFile();
    // Replaces the first line of the key, or appends it.
    void Set(std::string_view key, std::string_view value);
    void Remove(std::string_view key);
    std::optional<std::string> Get(std::string_view key) const;
    // The file's text: rawText when set, else one "key=\"value\"\n" (or key=value) per key.
    std::string Text() const;
};

// The system archive "hda1.tgz": an xz stream whose content is a tar archive of `members`,
// followed by zero bytes up to exactly `decompressedBytes`.
struct SystemArchive {
    uint64_t decompressedBytes = kDefaultArchiveBytes;
    // Tar members (relative paths of at most 100 characters). The default holds the
    // group-install tools "sbin/lvm", "usr/vexa/bin/spacetool" and "lib/modules/dm-mod.ko".
    // Empty: the content is only zero bytes (no tar members, no end-of-archive marker of its own).
    std::vector<std::pair<std::string, FileItem>> members;
    // Exact size of the compressed file. The stream is extended with xz stream padding
    // (zero bytes, which xz skips), so this must be a multiple of 4 and at least the size
    // of the stream itself; otherwise the build fails and says what the stream needs.
    std::optional<uint64_t> compressedBytes;
    std::optional<std::string> rawBytes;  // written instead of a stream (e.g. text that is not xz)
    // A ready xz file on the host, copied in as it is (without compressedBytes), instead of a
    // stream made here: how a large, real system archive gets into a patch without being
    // compressed again for every patch. Its decompressed size comes from XzDecompressedSize
    // (system_archive.h); UseXzFile sets it and "extractsize" together.
    std::optional<std::string> xzFrom;
    mode_t mode = 0644;

    SystemArchive();
};

// "checksum.vexa". Records are "CRC SIZE NAME KEY SUM", separated by single spaces.
struct ChecksumSpec {
    bool present = true;
    // Files listed, in order. Default: the kBootTableNames the patch has, "checksum.vexa" aside.
    std::optional<std::vector<std::string>> names;
    // Sample position per name (default: the middle of the file, (size - 4) / 2).
    std::map<std::string, int64_t> samplePosition;
    bool trailer = false;  // end with "# Vexacksum SIZES KEYS SUMS", the totals of the computed records
    // Line written instead of a name's computed record (no line feed), e.g. a wrong CRC.
    std::map<std::string, std::string> replaceLine;
    std::vector<std::string> extraLines;  // after the records, before the trailer (no line feeds)
    bool finalNewline = true;             // false: the last line has no line feed
    std::optional<std::string> rawText;   // the whole file verbatim instead
    mode_t mode = 0644;
};

struct PatchSpec {
    std::optional<VersionFile> version = VersionFile();
    // Plain files by name. Default: "zImage", "rd.gz", "vender", "grub_cksum.vexa" and
    // "indexdb.tgz" with filler bytes. Add "bios.ROM", "bios_r2.ROM", "VexaBootLoader.efi",
    // "startup.nsh", "uboot_do_upd.sh" (or anything else) here; erase to leave one out.
    // Names may not be "VERSION", "hda1.tgz", "checksum.vexa" or "packages", which have
    // their own fields, and may not contain "/".
    std::map<std::string, FileItem> files;
    std::optional<SystemArchive> hda1 = SystemArchive();
    // The "packages" folder: relative paths (subfolders allowed) -> files. nullopt: no folder.
    std::optional<std::map<std::string, FileItem>> packages;
    // Program file copied in as "updater" (mode 0755). Unset: no "updater" unless `files` has one.
    std::optional<std::string> updaterFrom;
    ChecksumSpec checksum;
    // "manifest.vexa" over every file of the patch as built (updater/patch_manifest.h),
    // written last. Off by default here, so that a test can damage a patch it built;
    // vexa-mkpatch writes it unless told --no-manifest.
    bool manifest = false;
    // An Ed25519 private key (PEM text, as `openssl genpkey -algorithm ed25519` writes it):
    // the manifest is written and signed with it ("manifest.vexa.sig").
    std::optional<std::string> signKeyPem;

    PatchSpec();
    // Sets the archive's decompressed size and the VERSION key "extractsize" to match (KiB, rounded up).
    void SetArchiveBytes(uint64_t decompressedBytes);
    // Makes hda1.tgz a copy of the xz file at `path` and sets "extractsize" from its
    // decompressed size. False (and *error) when the file is not a readable xz file.
    [[nodiscard]] bool UseXzFile(const std::string &path, std::string *error);
};

// One record of a checksum list, as the appliance's verification reads it.
struct ChecksumRecord {
    std::string crc;  // first word of "cksum -o 3 FILE"
    uint64_t size = 0;
    std::string name;          // relative to the patch directory
    int64_t key = 0;           // sample position + size
    int64_t sum = 0;           // the four sampled bytes added as unsigned values
    std::string Line() const;  // "CRC SIZE NAME KEY SUM"
};

// Computes the record of a file named `name` holding `data`, sampled at `position` (or at
// the default position when absent), the same way as ComputeChecksumRecord.
[[nodiscard]] bool ChecksumRecordOf(const std::string &name, std::string_view data,
                                    std::optional<int64_t> position, ChecksumRecord *out, std::string *error);

// Computes the record of dir/name (a regular file) sampled at `position`, or at the default
// position when absent. Positions past the end are moved back the way the verifier moves
// them; a position it cannot read from is an error. An empty file samples to sum 2767.
[[nodiscard]] bool ComputeChecksumRecord(const std::string &dir, const std::string &name,
                                         std::optional<int64_t> position, ChecksumRecord *out,
                                         std::string *error);

// "# Vexacksum SIZES KEYS SUMS" with the totals of the records.
std::string ChecksumTrailer(const std::vector<ChecksumRecord> &records);

// Whether `rel` names a path below a folder: "a/b.spk" does; "", "/a", "a//b", "../a" and
// "a/./b" do not.
bool UsableRelativePath(const std::string &rel);

// Reads all of `path` into *out. On failure *error (when given) says what went wrong.
[[nodiscard]] bool ReadWholeFile(const std::string &path, std::string *out, std::string *error);

// Builds the patch in `dir`, which must not exist yet (its parent must) or be an empty
// folder. On failure nothing is left in it (a folder made here is removed again) and
// *error says what went wrong.
[[nodiscard]] bool BuildPatch(const PatchSpec &spec, const std::string &dir, std::string *error);

}  // namespace vexa_patch
