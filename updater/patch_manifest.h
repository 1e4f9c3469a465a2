// Patch manifests: what a patch folder holds, and who made it.
//
// The patch builder writes "manifest.vexa" into the patch folder: one line for every other
// file of the folder (the signature aside) with its size and SHA-256, and, given the
// vendor's Ed25519 key, a detached signature "manifest.vexa.sig" over the manifest's bytes.
// The installed system checks a patch against both before it starts the patch's own
// program (vexa-update verify-patch), and the updater checks them again at the start of
// its analysis. Trusted public keys are PEM files ("*.pem", made with `openssl pkey -pubout`)
// in kTrustedKeysDir; several may be installed at once (key rotation).
//
// Manifest format (text, LF line ends, a line feed after every line):
//   vexa-manifest 1
//   <sha256, 64 lower-case hex digits> <size in bytes, decimal> <relative path>
//   ...
// The path is the rest of the line (it may hold spaces, never a control character);
// entries are sorted by path, byte for byte, without duplicates. The size is written
// without leading zeros. Example (digests shortened here to "ab12..."):
//   vexa-manifest 1
//   ab12... 10 VERSION
//   cd34... 4096 packages/a.spk
//
// Signature format (text):
//   vexa-signature 1
//   key <SHA-256 of the signer's raw 32-byte public key, 64 hex digits>
//   ed25519 <the 64-byte signature, 128 hex digits>
// The key line only names the signer so that a refusal can tell "bad signature" (a
// trusted key's name) from "signed by a key that is not trusted"; what decides is whether
// the signature verifies with a trusted key.
//
// Cryptography is OpenSSL's (EVP interface): SHA-256 and Ed25519, nothing made here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace patch_manifest {

inline constexpr const char *kManifestName = "manifest.vexa";
inline constexpr const char *kSignatureName = "manifest.vexa.sig";
inline constexpr const char *kManifestHeader = "vexa-manifest 1";
inline constexpr const char *kSignatureHeader = "vexa-signature 1";
// The installed system's trusted public keys: every "*.pem" file in this folder.
inline constexpr const char *kTrustedKeysDir = "/etc.defaults/update-keys";
// A manifest or signature larger than this is refused unread.
inline constexpr uint64_t kMaxManifestBytes = 8 * 1024 * 1024;

// One file of a patch.
struct Entry {
    std::string path;    // relative to the patch folder: "zImage", "packages/a.spk"
    uint64_t size = 0;   // bytes
    std::string sha256;  // 64 lower-case hex digits
    bool operator==(const Entry &) const = default;
};

// Reads a manifest. False with *error ("line 3: the size is not a decimal number") when
// the text is not exactly in the format above. Paths are taken as they stand: whether they
// are safe to use is UnsafePathReason's question.
[[nodiscard]] bool ParseManifest(std::string_view text, std::vector<Entry> *entries, std::string *error);
// The manifest text of `entries` (sorted by path here). ParseManifest(FormatManifest(e))
// gives e back, sorted, for entries whose paths hold no control character and whose
// digests are 64 lower-case hex digits.
std::string FormatManifest(std::vector<Entry> entries);

// Why a listed path may not be used, or null when it is a plain relative path:
//   "/etc/shadow" -> "is absolute", "a/../b" and ".." -> "holds \"..\"",
//   "a//b", "./a", "a/" -> "is not a plain relative path"; "a..b" and "packages/x" -> null.
// (A ".." is a whole path component: "a..b" is a plain name.)
const char *UnsafePathReason(std::string_view path);

// SHA-256 of bytes in memory, as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// SHA-256 of what is left to read from `fd`, read in large blocks once; *size gets the
// bytes read. False with *error on a read error.
[[nodiscard]] bool Sha256Fd(int fd, std::string *hex, uint64_t *size, std::string *error);

// The entries of every file in `dir` and its subfolders, the manifest and its signature at
// the top aside. False with *error when a member is not a regular file or a folder (a
// symbolic link, a device...) or cannot be read.
[[nodiscard]] bool DescribeFolder(const std::string &dir, std::vector<Entry> *entries, std::string *error);

// A detached signature.
struct Signature {
    std::string keyId;      // 64 hex digits
    std::string signature;  // 64 raw bytes
};
[[nodiscard]] bool ParseSignature(std::string_view text, Signature *sig, std::string *error);
std::string FormatSignature(const Signature &sig);

// An Ed25519 key (public, or private with its public half).
class Key {
public:
    Key();
    ~Key();
    Key(Key &&) noexcept;
    Key &operator=(Key &&) noexcept;
    // Reads a PEM key: a public key ("-----BEGIN PUBLIC KEY-----"), or, with
    // `allow_private`, a private key. False with *error when it is neither or not Ed25519.
    [[nodiscard]] bool ReadPem(std::string_view pem, bool allow_private, std::string *error);
    [[nodiscard]] bool ReadPemFile(const std::string &path, bool allow_private, std::string *error);
    bool IsPrivate() const { return private_; }
    // SHA-256 of the raw public key, 64 hex digits: the name a signature gives its signer.
    const std::string &Id() const { return id_; }
    // The public half as a PEM text, for installing it as a trusted key.
    std::string PublicPem() const;
    // Signs `data` (a private key only). False with *error otherwise.
    [[nodiscard]] bool Sign(std::string_view data, Signature *sig, std::string *error) const;
    // Whether `sig` is this key's signature of `data`.
    bool Verify(std::string_view data, const Signature &sig) const;

private:
    evp_pkey_st *pkey_ = nullptr;
    bool private_ = false;
    std::string id_;
};

// The trusted keys of a folder: every "*.pem" file in it that holds an Ed25519 public key.
struct TrustedKeys {
    std::vector<std::string> names;  // file names of the usable keys, in the order of `keys`
    std::vector<Key> keys;
    // "*.pem" files that are not usable keys, each with the reason. They still count as
    // installed: a folder of only broken keys accepts no patch rather than every patch.
    std::vector<std::string> unusable;
    bool Installed() const { return !keys.empty() || !unusable.empty(); }
};
// A missing folder holds no keys.
TrustedKeys LoadTrustedKeys(const std::string &dir);

// The verdict of a patch check. The values are the exit statuses of
// `vexa-update verify-patch`.
enum class Verdict : int {
    kGood = 0,
    kCheckFailed = 1,        // the check itself could not be made (a folder or file unreadable)
    kNoManifest = 10,        // the folder holds no manifest.vexa
    kManifestBroken = 11,    // the manifest does not parse (or is not a regular file)
    kSignatureMissing = 12,  // trusted keys are installed and the manifest is not signed
    kBadSignature = 13,      // the signature does not verify (or does not parse)
    kUntrustedKey = 14,      // signed by a key that is not installed as trusted
    kFileMissing = 15,       // a listed file is not in the folder
    kFileDiffers = 16,       // a listed file's size or SHA-256 differs
    kUnlistedFile = 17,      // the folder holds a file the manifest does not list
    kUnsafePath = 18,        // a listed path is absolute, holds "..", is a link or not a regular file
};

struct PatchCheck {
    Verdict verdict = Verdict::kCheckFailed;
    std::string message;         // one line: what was found
    bool authenticated = false;  // the signature verified with a trusted key
    std::string signer;          // the trusted key's file name, when authenticated
    size_t files = 0;            // files checked, when good
};

// Checks the patch folder `patch_dir` against its manifest and, when `keys_dir` holds
// trusted keys, the manifest's signature, in this order: manifest present and well-formed,
// listed paths plain, signature (with keys), every listed file present and a regular
// file, no unlisted member, sizes, then every file's SHA-256 (each read once). The first
// fault found decides the verdict. Nothing in the folder is changed, and no symbolic
// link is followed.
PatchCheck CheckPatch(const std::string &patch_dir, const std::string &keys_dir = kTrustedKeysDir);

// Whether the folder holds a manifest (of any kind: CheckPatch judges it).
bool HasManifest(const std::string &patch_dir);

// Writes the manifest of `dir` into it, and with a non-null `key` (private) its signature.
// False with *error, leaving neither file behind, on failure.
[[nodiscard]] bool WriteManifest(const std::string &dir, const Key *key, std::string *error);

}  // namespace patch_manifest
