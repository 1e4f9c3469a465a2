// Patch manifests: the text formats, hashing, keys and signatures, and the check of a
// patch folder on scratch folders. The refusals of whole patches inside an appliance are
// tests/e2e/patch_verify_test.cpp.
#include "updater/patch_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corelib/fd.h"
#include "tests/support/ed25519_key.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using patch_manifest::CheckPatch;
using patch_manifest::Entry;
using patch_manifest::Key;
using patch_manifest::Verdict;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Checks how patch manifests are written, parsed, hashed and signed, and how a patch folder is
// judged against its manifest. The first tests work on text, digests and keys alone. Those on the
// PatchFolder fixture build a real folder, let WriteManifest describe it, then add keys or damage
// it and look at what CheckPatch says. The keys folder decides how strict the check is: while it
// holds no key file, matching files are enough, and once it holds one, even a broken one, a
// signature by a trusted key is needed.
const std::string kDigestA(64, 'a');
// Also 64 hex digits, but sorting before kDigestA, so an order by digest would differ from the
// order by path that the manifest needs.
const std::string kDigestB = std::string(63, '0') + "f";

TEST(ManifestText, ReadsExactlyTheFormat) {
    const std::string h = "vexa-manifest 1\n";
    struct Case {
        const char *what;
        std::string text;
        // A part of the message is enough, so a case pins the reason for the refusal and not the
        // full wording.
        const char *error;  // null: reads; else a part of the error
    };
    const Case cases[] = {
        {"header only", h, nullptr},
        {"two entries", h + kDigestB + " 0 a\n" + kDigestA + " 12 b c/d e\n", nullptr},
        {"empty", "", "empty"},
        {"no final line feed", h + kDigestA + " 1 a", "no line feed"},
        {"other header", "vexa-manifest 2\n", "line 1"},
        {"CR line end", "vexa-manifest 1\r\n", "line 1"},
        {"two fields", h + kDigestA + " 1\n", "line 2: not"},
        {"upper-case digest", h + std::string(64, 'A') + " 1 a\n", "SHA-256"},
        {"short digest", h + std::string(63, 'a') + " 1 a\n", "SHA-256"},
        {"size with sign", h + kDigestA + " -1 a\n", "size"},
        {"size with leading zero", h + kDigestA + " 01 a\n", "size"},
        {"size past 2^64", h + kDigestA + " 18446744073709551616 a\n", "size"},
        {"size with plus", h + kDigestA + " +1 a\n", "size"},
        {"empty path", h + kDigestA + " 1 \n", "no path"},
        {"tab in path", h + kDigestA + " 1 a\tb\n", "control"},
        {"CR in path", h + kDigestA + " 1 a\r\n", "control"},
        {"blank line", h + "\n", "line 2"},
        {"unsorted", h + kDigestA + " 1 b\n" + kDigestA + " 1 a\n", "line 3: the paths are not sorted"},
        {"duplicate", h + kDigestA + " 1 a\n" + kDigestB + " 2 a\n", "listed twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> entries;
        std::string error;
        const bool ok = patch_manifest::ParseManifest(c.text, &entries, &error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(ManifestText, FormatReadsBackSorted) {
    // Given in the reverse of the sorted order. Sorting goes by byte value, so upper-case VERSION
    // comes before packages, and packages before zImage. The size of VERSION is 2^64 - 1, the
    // largest that must survive the round trip.
    const std::vector<Entry> entries = {{"zImage", 8192, kDigestA},
                                        {"packages/a b.spk", 0, kDigestB},
                                        {"VERSION", 18446744073709551615ull, kDigestA}};
    const std::string text = patch_manifest::FormatManifest(entries);
    EXPECT_EQ(text, "vexa-manifest 1\n" + kDigestA + " 18446744073709551615 VERSION\n" + kDigestB +
                        " 0 packages/a b.spk\n" + kDigestA + " 8192 zImage\n");
    std::vector<Entry> back;
    std::string error;
    ASSERT_TRUE(patch_manifest::ParseManifest(text, &back, &error)) << error;
    EXPECT_EQ(back, (std::vector<Entry>{entries[2], entries[1], entries[0]}));
}

TEST(ManifestText, UnsafePaths) {
    struct Case {
        const char *path;
        const char *reason;
    };
    // The rule looks at whole path components: ".." is refused wherever it stands between slashes,
    // while "a..b" and "..." are ordinary names. Empty components and "." are refused too, so a
    // file cannot be listed under two spellings.
    const Case cases[] = {
        {"zImage", nullptr},
        {"packages/a.spk", nullptr},
        {"a..b", nullptr},
        {"...", nullptr},
        {"/etc/shadow", "is absolute"},
        {"..", "holds \"..\""},
        {"../x", "holds \"..\""},
        {"a/../../b", "holds \"..\""},
        {"a/..", "holds \"..\""},
        {"a//b", "is not a plain relative path"},
        {"./a", "is not a plain relative path"},
        {"a/", "is not a plain relative path"},
        {"", "is not a plain relative path"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Null means that the path may be used; otherwise the text is the reason, worded to follow
        // the path in a message.
        const char *got = patch_manifest::UnsafePathReason(c.path);
        if (c.reason == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.reason);
        }
    }
}

TEST(ManifestHash, KnownDigestsInMemoryAndStreamed) {
    // The published SHA-256 test value for "abc", so the hash is checked against the standard and
    // not just against itself.
    EXPECT_EQ(patch_manifest::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than the read block, so that the stream is hashed in several pieces.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i >> 13 shifts the pattern every 8192 bytes:
    // byte 0 is 0 and byte 8192 is 1. Neighbouring blocks therefore differ, and a block that is
    // skipped, repeated or swapped with its neighbour changes the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 13));
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("big"), big));
    vlibc::UniqueFd fd(::open(dir.Join("big").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    std::string hex, error;
    uint64_t size = 0;
    ASSERT_TRUE(patch_manifest::Sha256Fd(fd.get(), &hex, &size, &error)) << error;
    // The size is counted while hashing, so it shows that the stream was read to its end.
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(hex, patch_manifest::Sha256Hex(big));
}

TEST(ManifestSignature, SignsVerifiesAndReadsBack) {
    // signer and pub are the two halves of one key pair, and other is an unrelated key.
    Key signer, other, pub;
    std::string error;
    // The second argument says which half is due: true for a private key, false for a public one.
    // A PEM text of the other half is refused, not converted.
    ASSERT_TRUE(signer.ReadPem(vos_test::NewEd25519PrivatePem(), true, &error)) << error;
    ASSERT_TRUE(other.ReadPem(vos_test::NewEd25519PrivatePem(), true, &error)) << error;
    ASSERT_TRUE(pub.ReadPem(signer.PublicPem(), false, &error)) << error;
    EXPECT_TRUE(signer.IsPrivate());
    EXPECT_FALSE(pub.IsPrivate());
    // The id depends on the public half alone, so the id stored in a signature by the private key
    // can be matched with an installed public key.
    EXPECT_EQ(pub.Id(), signer.Id());
    EXPECT_NE(other.Id(), signer.Id());

    patch_manifest::Signature sig;
    ASSERT_TRUE(signer.Sign("manifest text", &sig, &error)) << error;
    EXPECT_EQ(sig.keyId, signer.Id());
    EXPECT_TRUE(pub.Verify("manifest text", sig));
    // One added character is enough to make the signature fail.
    EXPECT_FALSE(pub.Verify("manifest text!", sig));
    EXPECT_FALSE(other.Verify("manifest text", sig));

    patch_manifest::Signature back;
    // Writing a signature as text and reading it back must lose neither the key id nor the
    // signature bytes.
    ASSERT_TRUE(patch_manifest::ParseSignature(patch_manifest::FormatSignature(sig), &back, &error)) << error;
    EXPECT_EQ(back.keyId, sig.keyId);
    EXPECT_EQ(back.signature, sig.signature);

    EXPECT_FALSE(pub.Sign("x", &sig, &error));  // a public key cannot sign
    EXPECT_FALSE(pub.ReadPem(vos_test::NewEd25519PrivatePem(), false,
                             &error));  // a private key where a public one is due
    // The PEM frame is in order but its body is too short to hold a key.
    EXPECT_FALSE(pub.ReadPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false, &error));
}

TEST(ManifestSignature, RefusesKeysOfOtherKinds) {
    // An EC key in well-formed PEM, so the refusal has to come from the kind of key and not from a
    // text that fails to parse.
    EVP_PKEY *ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    BIO *bio = BIO_new(BIO_s_mem());
    ASSERT_EQ(PEM_write_bio_PUBKEY(bio, ec), 1);
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // Copies the text, because data points into memory owned by the BIO and is gone after
    // BIO_free.
    const std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(ec);
    Key key;
    std::string error;
    EXPECT_FALSE(key.ReadPem(pem, false, &error));
    EXPECT_EQ(error, "not an Ed25519 key");
}

// A patch folder with a few files and a manifest of them, optionally signed.
class PatchFolder : public ::testing::Test {
protected:
    // The keys folder lies beside the patch folder, not in it, where it would count as an unlisted
    // file. A new vendor key is made for every test.
    void SetUp() override {
        patch_ = tmp_.Join("patch");
        keys_ = tmp_.Join("keys");
        ASSERT_EQ(::mkdir(patch_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(keys_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((patch_ + "/packages").c_str(), 0755), 0);
        ASSERT_TRUE(WriteTextFile(patch_ + "/zImage", "kernel"));
        ASSERT_TRUE(WriteTextFile(patch_ + "/packages/a.spk", "package"));
        std::string error;
        ASSERT_TRUE(vendor_.ReadPem(vos_test::NewEd25519PrivatePem(), true, &error)) << error;
    }
    // Works only while the folder has no manifest, since WriteManifest refuses to replace one. A
    // failed ASSERT in this helper ends the helper but not the test that called it.
    void Write(bool sign) {
        std::string error;
        ASSERT_TRUE(patch_manifest::WriteManifest(patch_, sign ? &vendor_ : nullptr, &error)) << error;
    }
    // Installs a key file. The ending of the name matters: .pem files are read as keys, while a
    // name like notes.txt is passed over.
    void Trust(const std::string &name, const std::string &pem) {
        ASSERT_TRUE(WriteTextFile(keys_ + "/" + name, pem));
    }

    ScopedTempDir tmp_;
    std::string patch_, keys_;
    Key vendor_;
};

TEST_F(PatchFolder, WithoutKeysOnlyTheIntegrityIsChecked) {
    Write(false);
    // Nothing was put into the keys folder, so an unsigned patch is accepted, but authenticated
    // stays false to tell this apart from a verified signature.
    const patch_manifest::PatchCheck c = CheckPatch(patch_, keys_);
    EXPECT_EQ(c.verdict, Verdict::kGood) << c.message;
    EXPECT_FALSE(c.authenticated);
    EXPECT_EQ(c.message, "2 files match the manifest; no trusted key installed: authenticity not checked");
    // The manifest does not list itself, and the sizes are those of the contents: 7 bytes for
    // "package" and 6 for "kernel".
    EXPECT_EQ(ReadTextFile(patch_ + "/manifest.vexa"),
              "vexa-manifest 1\n" + patch_manifest::Sha256Hex("package") + " 7 packages/a.spk\n" +
                  patch_manifest::Sha256Hex("kernel") + " 6 zImage\n");
}

TEST_F(PatchFolder, OneBrokenAndOneGoodKeyAcceptTheGoodSignature) {
    Write(true);
    // The broken key sorts before the good one, so a loader that gave up at the first bad file
    // would miss the vendor key.
    Trust("a-broken.pem", "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n");
    Trust("b-vendor.pem", vendor_.PublicPem());
    Trust("notes.txt", "not a key: ignored");
    const patch_manifest::TrustedKeys keys = patch_manifest::LoadTrustedKeys(keys_);
    EXPECT_EQ(keys.names, std::vector<std::string>{"b-vendor.pem"});
    // One entry and not two: notes.txt is neither a usable nor an unusable key.
    ASSERT_EQ(keys.unusable.size(), 1u);
    EXPECT_EQ(keys.unusable[0], "a-broken.pem: not a PEM public key");
    const patch_manifest::PatchCheck c = CheckPatch(patch_, keys_);
    EXPECT_EQ(c.verdict, Verdict::kGood) << c.message;
    EXPECT_TRUE(c.authenticated);
    EXPECT_EQ(c.message, "2 files match the manifest; signed by the trusted key b-vendor.pem");
}

// Broken keys still count as installed: an unsigned patch is not let through by them.
TEST_F(PatchFolder, OnlyBrokenKeysAcceptNothing) {
    // The same unsigned folder passes when no key is installed, so the broken key file alone makes
    // the difference.
    Write(false);
    Trust("broken.pem", "garbage");
    EXPECT_EQ(CheckPatch(patch_, keys_).verdict, Verdict::kSignatureMissing);
    // The old manifest has to go first, because Write does not replace an existing one.
    ASSERT_EQ(::unlink((patch_ + "/manifest.vexa").c_str()), 0);
    Write(true);
    // Now there is a signature, but no usable key to match its id, so the verdict changes from
    // missing to untrusted.
    EXPECT_EQ(CheckPatch(patch_, keys_).verdict, Verdict::kUntrustedKey);
}

// What the folder itself can hold that the manifest's lines cannot show.
TEST_F(PatchFolder, LinksFoldersAndSpecialFiles) {
    // Unsigned and without installed keys, so the state of the folder alone decides the verdict.
    Write(false);
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas take the folder as their argument and capture
        // nothing.
        void (*damage)(const std::string &patch);
        Verdict verdict;
        const char *message;
    };
    // Where a file or folder becomes a link, the original moves out of the patch and the link
    // leads to it. Its content still matches the digest, so the check has to refuse the link
    // itself. Opening a FIFO for reading normally blocks until a writer comes, so the file type
    // must be found out without such a wait.
    const Case cases[] = {
        {"an empty folder", [](const std::string &p) { ::mkdir((p + "/extra").c_str(), 0755); },
         Verdict::kUnlistedFile, "file not listed in the manifest: \"extra\""},
        {"a link beside the files",
         [](const std::string &p) { (void)::symlink("zImage", (p + "/bios.ROM").c_str()); },
         Verdict::kUnlistedFile, "file not listed in the manifest: \"bios.ROM\""},
        {"a listed folder made a link",
         [](const std::string &p) {
             (void)::rename((p + "/packages").c_str(), (p + "/../elsewhere").c_str());
             (void)::symlink("../elsewhere", (p + "/packages").c_str());
         },
         Verdict::kUnsafePath,
         "unsafe path in the manifest: \"packages/a.spk\" goes through a symbolic link"},
        {"a listed file made a link",
         [](const std::string &p) {
             (void)::rename((p + "/zImage").c_str(), (p + "/../kernel").c_str());
             (void)::symlink("../kernel", (p + "/zImage").c_str());
         },
         Verdict::kUnsafePath, "unsafe path in the manifest: \"zImage\" is a symbolic link"},
        {"a listed file made a FIFO",
         [](const std::string &p) {
             (void)::unlink((p + "/zImage").c_str());
             (void)::mkfifo((p + "/zImage").c_str(), 0644);
         },
         Verdict::kUnsafePath, "unsafe path in the manifest: \"zImage\" is not a regular file"},
        {"the manifest made a link",
         [](const std::string &p) {
             (void)::rename((p + "/manifest.vexa").c_str(), (p + "/../m").c_str());
             (void)::symlink("../m", (p + "/manifest.vexa").c_str());
         },
         Verdict::kManifestBroken, "the manifest does not parse: manifest.vexa is not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for every case, so damage does not carry over. It also takes in what the
        // cases move to "/../", which lands beside the copied patch.
        ScopedTempDir fresh;
        const std::string p = fresh.Join("patch");
        // cp -a keeps links and modes as they are. The single quotes protect blanks in the paths
        // but not a quote character within them.
        ASSERT_EQ(::system(("cp -a '" + patch_ + "' '" + p + "'").c_str()), 0);
        // The damage steps do not report their own failures; if nothing was changed, the verdict
        // would be kGood and the case would fail below.
        c.damage(p);
        const patch_manifest::PatchCheck got = CheckPatch(p, keys_);
        EXPECT_EQ(got.verdict, c.verdict) << got.message;
        EXPECT_EQ(got.message, c.message);
    }
}

TEST_F(PatchFolder, WritingRefusesLinksAndKeepsAnOldManifest) {
    ASSERT_EQ(::symlink("zImage", (patch_ + "/link").c_str()), 0);
    std::string error;
    EXPECT_FALSE(patch_manifest::WriteManifest(patch_, nullptr, &error));
    EXPECT_EQ(error, "link is not a regular file or a folder");
    // A refused folder must not be left with a manifest that covers only part of it.
    EXPECT_FALSE(vos_test::PathExists(patch_ + "/manifest.vexa"));
    // With the link gone, the old manifest written next is the only reason left to refuse.
    ASSERT_EQ(::unlink((patch_ + "/link").c_str()), 0);

    ASSERT_TRUE(WriteTextFile(patch_ + "/manifest.vexa", "old"));
    EXPECT_FALSE(patch_manifest::WriteManifest(patch_, &vendor_, &error));
    EXPECT_EQ(ReadTextFile(patch_ + "/manifest.vexa"), "old");
    // The vendor key was passed, so a signature could have been written; finding none shows that
    // the refusal came before that file was put in place.
    EXPECT_FALSE(vos_test::PathExists(patch_ + "/manifest.vexa.sig"));
}

}  // namespace
