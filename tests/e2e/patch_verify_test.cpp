// Signed patches on a virtual appliance: the installed verifier (/usr/bin/vexa-update
// verify-patch) and the updater's own check at the start of its analysis. Every forged or
// damaged patch is refused by both, each refusal with its status and line, and a refused
// run leaves the boot, factory and system partitions and the volume byte for byte as they
// were.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ed25519_key.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/updater_appliance.h"
#include "updater/patch_manifest.h"

namespace {

using namespace updater_e2e;
using patch_manifest::Entry;
using patch_manifest::Key;

constexpr const char *kKeysDir = "/etc.defaults/update-keys";
constexpr int kRefusedByTheUpdater = 33;

// The vendor's key, installed as trusted, and another key that is not.
struct Keys {
    std::string vendorPem = vos_test::NewEd25519PrivatePem();
    std::string otherPem = vos_test::NewEd25519PrivatePem();
    Key vendor, other;
    Keys() {
        std::string error;
        (void)vendor.ReadPem(vendorPem, true, &error);  // checked by the fixture's SetUp
        (void)other.ReadPem(otherPem, true, &error);
    }
};
const Keys &TestKeys() {
    static const Keys keys;
    return keys;
}

// Everything of the appliance a refused run must not touch: the three partitions' bytes
// and every file of the volume.
struct Snapshot {
    std::string boot, factory, system;
    std::map<std::string, std::string> volume;
    bool operator==(const Snapshot &) const = default;
};

class PatchVerify : public UpdaterApplianceTest {
public:  // the cases' damage functions use the helpers
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        ASSERT_FALSE(TestKeys().vendor.Id().empty());
        ASSERT_FALSE(TestKeys().other.Id().empty());
    }

    // An appliance with `trusted` (file name -> PEM text) installed as trusted keys and a
    // patch signed by the vendor (or unsigned, or without a manifest).
    enum class Patch { kSigned, kUnsigned, kNoManifest };
    void StartWith(const std::map<std::string, std::string> &trusted, Patch kind = Patch::kSigned) {
        appliance::Description desc = ApplianceDescription(BareSystem());
        desc.system.size_bytes = 32 * appliance::kMiB;  // read whole for every snapshot
        for (const auto &[name, pem] : trusted)
            desc.files.push_back(Put(std::string(kKeysDir) + "/" + name, pem));
        vexa_patch::PatchSpec patch = PatchSpec();
        if (kind == Patch::kSigned) patch.signKeyPem = TestKeys().vendorPem;
        if (kind == Patch::kUnsigned) patch.manifest = true;
        ASSERT_NO_FATAL_FAILURE(Start(desc, patch));
    }
    static std::map<std::string, std::string> VendorTrusted() {
        return {{"vendor.pem", TestKeys().vendor.PublicPem()}};
    }

    std::string P(const std::string &name) const {
        return app_->HostPath(std::string(kPatchDir) + "/" + name);
    }

    // The installed verifier, run as the front end runs it.
    appliance::RunResult Verify() {
        appliance::RunResult r = app_->Run({"/usr/bin/vexa-update", "verify-patch", kPatchDir});
        app_->PumpCaptures(20);
        return r;
    }

    Snapshot Take() {
        Snapshot s;
        s.boot = vos_test::ReadTextFile("/dev/loop" +
                                        std::to_string(app_->LoopNumber(appliance::Partition::kBoot)));
        s.factory = vos_test::ReadTextFile("/dev/loop" +
                                           std::to_string(app_->LoopNumber(appliance::Partition::kFactory)));
        s.system = vos_test::ReadTextFile("/dev/loop" +
                                          std::to_string(app_->LoopNumber(appliance::Partition::kSystem)));
        static std::map<std::string, std::string> *files;
        static size_t root_length;
        std::map<std::string, std::string> volume;
        files = &volume;
        const std::string root = app_->HostPath("/volume1");
        root_length = root.size();
        (void)::nftw(
            root.c_str(),
            [](const char *path, const struct stat *st, int, struct FTW *) {
                (*files)[std::string(path + root_length) + " " + std::to_string(st->st_mode)] =
                    S_ISREG(st->st_mode) ? vos_test::ReadTextFile(path) : "";
                return 0;
            },
            16, FTW_PHYS);
        s.volume = std::move(volume);
        return s;
    }

    // Rewrites the manifest through `edit` and signs the result with `key` (null: no
    // signature file at all).
    void Resign(const std::function<void(std::vector<Entry> &)> &edit, const Key *key) {
        std::vector<Entry> entries;
        std::string error;
        ASSERT_TRUE(
            patch_manifest::ParseManifest(vos_test::ReadTextFile(P("manifest.vexa")), &entries, &error))
            << error;
        edit(entries);
        WriteSigned(patch_manifest::FormatManifest(entries), key);
    }
    void WriteSigned(const std::string &text, const Key *key) {
        ASSERT_TRUE(vos_test::WriteTextFile(P("manifest.vexa"), text));
        ::unlink(P("manifest.vexa.sig").c_str());
        if (key == nullptr) return;
        patch_manifest::Signature sig;
        std::string error;
        ASSERT_TRUE(key->Sign(text, &sig, &error)) << error;
        ASSERT_TRUE(vos_test::WriteTextFile(P("manifest.vexa.sig"), patch_manifest::FormatSignature(sig)));
    }
    void FlipByte(const std::string &name, size_t at) {
        std::string data = vos_test::ReadTextFile(P(name));
        ASSERT_LT(at, data.size()) << name;
        data[at] = static_cast<char>(data[at] ^ 0x01);
        ASSERT_TRUE(vos_test::WriteTextFile(P(name), data));
    }
};

// One forged or damaged patch: what is done to a signed patch on an appliance that trusts
// its vendor's key, and the verdict.
struct RefusalCase {
    const char *name;
    const char *what;
    std::function<void(PatchVerify &)> damage;
    int status;
    std::string message;  // the verdict after "refused (status N): "
};

const std::vector<RefusalCase> &RefusalCases() {
    const Key &vendor = TestKeys().vendor;
    const Key &other = TestKeys().other;
    static const std::vector<RefusalCase> cases = {
        {"NoManifest", "no manifest",
         [](PatchVerify &t) {
             ::unlink(t.P("manifest.vexa").c_str());
             ::unlink(t.P("manifest.vexa.sig").c_str());
         },
         10, "no manifest: manifest.vexa is missing"},
        {"ManifestDoesNotParse", "a manifest that does not parse",
         [](PatchVerify &t) { t.WriteSigned("vexa-manifest 1\nzImage 8192\n", &TestKeys().vendor); }, 11,
         "the manifest does not parse: line 2: not \"SHA256 SIZE PATH\""},
        {"SignatureMissing", "signature missing",
         [](PatchVerify &t) { ::unlink(t.P("manifest.vexa.sig").c_str()); }, 12,
         "signature missing: the patch has no manifest.vexa.sig and trusted keys are installed"},
        {"BadSignature", "bad signature",
         [](PatchVerify &t) {
             std::string sig = vos_test::ReadTextFile(t.P("manifest.vexa.sig"));
             const size_t at = sig.find("ed25519 ") + 20;
             sig[at] = sig[at] == '0' ? '1' : '0';
             ASSERT_TRUE(vos_test::WriteTextFile(t.P("manifest.vexa.sig"), sig));
         },
         13,
         "bad signature: the signature does not match the manifest (key " + vendor.Id().substr(0, 16) + ")"},
        {"SignatureOfAnotherManifest", "a valid manifest with the signature of another manifest",
         [](PatchVerify &t) {
             const std::string text = vos_test::ReadTextFile(t.P("manifest.vexa"));
             std::vector<Entry> entries;
             std::string error;
             ASSERT_TRUE(patch_manifest::ParseManifest(text, &entries, &error)) << error;
             entries.pop_back();  // the manifest of a patch with one file less
             t.WriteSigned(patch_manifest::FormatManifest(entries), &TestKeys().vendor);
             ASSERT_TRUE(vos_test::WriteTextFile(t.P("manifest.vexa"), text));  // its own text, valid
         },
         13,
         "bad signature: the signature does not match the manifest (key " + vendor.Id().substr(0, 16) + ")"},
        {"UntrustedKey", "a good signature by an untrusted key",
         [](PatchVerify &t) { t.Resign([](auto &) {}, &TestKeys().other); }, 14,
         "signed by a key that is not trusted (key " + other.Id().substr(0, 16) + ")"},
        {"ListedFileMissing", "a listed file missing",
         [](PatchVerify &t) { ::unlink(t.P("vender").c_str()); }, 15, "listed file missing: \"vender\""},
        {"FileOfAnotherSize", "a file of another size",
         [](PatchVerify &t) { ASSERT_EQ(::truncate(t.P("rd.gz").c_str(), 100), 0); }, 16,
         "file differs from the manifest: \"rd.gz\" has 100 bytes, the manifest says 6000"},
        {"ZImageByteFlipped", "one byte flipped in zImage",
         [](PatchVerify &t) { t.FlipByte("zImage", 4000); }, 16,
         "file differs from the manifest: \"zImage\" has another SHA-256"},
        {"Hda1ByteFlipped", "one byte flipped in hda1.tgz",
         [](PatchVerify &t) { t.FlipByte("hda1.tgz", 100); }, 16,
         "file differs from the manifest: \"hda1.tgz\" has another SHA-256"},
        {"VersionByteFlipped", "one byte flipped in VERSION",
         [](PatchVerify &t) { t.FlipByte("VERSION", 30); }, 16,
         "file differs from the manifest: \"VERSION\" has another SHA-256"},
        {"BiosImageAdded", "a BIOS image added",
         [](PatchVerify &t) { ASSERT_TRUE(vos_test::WriteTextFile(t.P("bios.ROM"), "a BIOS image")); }, 17,
         "file not listed in the manifest: \"bios.ROM\""},
        {"AbsolutePath", "an absolute path",
         [](PatchVerify &t) {
             t.Resign(
                 [](auto &e) {
                     e.push_back({"/etc/vexainfo.conf", 10, std::string(64, 'a')});
                 },
                 &TestKeys().vendor);
         },
         18, "unsafe path in the manifest: \"/etc/vexainfo.conf\" is absolute"},
        {"PathWithDotDot", "a path with ..",
         [](PatchVerify &t) {
             t.Resign(
                 [](auto &e) {
                     e.push_back({"packages/../../etc/passwd", 10, std::string(64, 'a')});
                 },
                 &TestKeys().vendor);
         },
         18, "unsafe path in the manifest: \"packages/../../etc/passwd\" holds \"..\""},
        {"ListedFileIsALink", "a listed file that is a link",
         [](PatchVerify &t) {
             ::unlink(t.P("vender").c_str());
             ASSERT_EQ(::symlink("/etc.defaults/vexainfo.conf", t.P("vender").c_str()), 0);
         },
         18, "unsafe path in the manifest: \"vender\" is a symbolic link"},
        {"ListedPathIsAFolder", "a listed path that is a folder",
         [](PatchVerify &t) {
             t.Resign(
                 [](auto &e) {
                     e.push_back({"packages", 4096, std::string(64, 'a')});
                 },
                 &TestKeys().vendor);
         },
         18, "unsafe path in the manifest: \"packages\" is not a regular file"},
    };
    return cases;
}

// Each is refused by the installed verifier with its status and line, and by the patch's
// own updater, started anyway, with 33; the refused run leaves the partitions and the
// volume byte for byte as they were.
class PatchRefusal : public PatchVerify, public ::testing::WithParamInterface<size_t> {};

TEST_P(PatchRefusal, IsRefusedAndChangesNothing) {
    const RefusalCase &c = RefusalCases()[GetParam()];
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartWith(VendorTrusted()));
    ASSERT_NO_FATAL_FAILURE(c.damage(*this));
    const Snapshot before = Take();
    ASSERT_FALSE(before.boot.empty());
    ASSERT_FALSE(before.system.empty());

    const appliance::RunResult v = Verify();
    EXPECT_EQ(v.exit_code, c.status) << v.Describe();
    EXPECT_EQ(v.err, "vexa-update: patch " + std::string(kPatchDir) + " refused (status " +
                         std::to_string(c.status) + "): " + c.message + "\n");
    EXPECT_EQ(v.out, "");

    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, kRefusedByTheUpdater) << r.Describe();
    EXPECT_EQ(Progress(), ProgressRecord('A', -kRefusedByTheUpdater));
    EXPECT_TRUE(Logged("patch manifest check failed: " + c.message));
    EXPECT_NE(UpdateLog().find("\tThe patch was refused: " + c.message + "\n"), std::string::npos)
        << UpdateLog();
    EXPECT_FALSE(LoggedMatching("Upgrade from version .*")) << "the analysis went on";
    EXPECT_TRUE(Take() == before) << "the run changed a partition or the volume";
}

INSTANTIATE_TEST_SUITE_P(ForgedAndDamaged, PatchRefusal, ::testing::Range<size_t>(0, RefusalCases().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return RefusalCases()[info.param].name;
                         });

TEST_F(PatchVerify, AGoodSignedPatchInstallsWithABrokenKeyBesideTheGoodOne) {
    ASSERT_NO_FATAL_FAILURE(
        StartWith({{"a-broken.pem", "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----\n"},
                   {"b-vendor.pem", TestKeys().vendor.PublicPem()}}));
    const appliance::RunResult v = Verify();
    EXPECT_EQ(v.exit_code, 0) << v.Describe();
    EXPECT_EQ(v.out,
              "vexa-update: patch /tmp/upd@te is good: 10 files match the manifest; signed by the trusted "
              "key b-vendor.pem\n");
    EXPECT_EQ(
        v.err,
        "vexa-update: warning: trusted key /etc.defaults/update-keys/a-broken.pem: not a PEM public key "
        "is not usable\n");
    const std::string boot_before = *app_->ReadPartitionFile(appliance::Partition::kBoot, "/zImage");
    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(
        Logged("patch manifest: 10 files match the manifest; signed by the trusted key b-vendor.pem", 6));
    EXPECT_TRUE(Logged(kUpdateDone));
    EXPECT_EQ(app_->ReadPartitionFile(appliance::Partition::kBoot, "/zImage"),
              vos_test::ReadTextFile(P("zImage")));
    EXPECT_NE(boot_before, vos_test::ReadTextFile(P("zImage")));
}

// No key installed and a patch without a manifest: the run of old, and not a word about
// manifests.
TEST_F(PatchVerify, NoKeyAndNoManifestIsTheRunOfOld) {
    ASSERT_NO_FATAL_FAILURE(StartWith({}, Patch::kNoManifest));
    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_TRUE(Logged(kUpdateDone));
    for (int priority : {3, 4, 6, 7})
        EXPECT_FALSE(LoggedMatching(".*manifest.*", priority)) << "priority " << priority;
    EXPECT_EQ(UpdateLog().find("refused"), std::string::npos) << UpdateLog();
    // The verifier itself names what is missing (the front end does not ask it here).
    EXPECT_EQ(Verify().exit_code, 10);
}

// Without keys the manifest still guards the files, and the verdict says what was not checked.
TEST_F(PatchVerify, WithoutKeysTheIntegrityIsStillChecked) {
    ASSERT_NO_FATAL_FAILURE(StartWith({}, Patch::kUnsigned));
    appliance::RunResult v = Verify();
    EXPECT_EQ(v.exit_code, 0) << v.Describe();
    EXPECT_EQ(
        v.out,
        "vexa-update: patch /tmp/upd@te is good: 10 files match the manifest; no trusted key installed: "
        "authenticity not checked\n");
    ASSERT_NO_FATAL_FAILURE(FlipByte("zImage", 1));
    v = Verify();
    EXPECT_EQ(v.exit_code, 16) << v.Describe();
    const Snapshot before = Take();
    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, kRefusedByTheUpdater) << r.Describe();
    EXPECT_TRUE(Take() == before);
}

// Keys installed, and a patch without a manifest: the updater refuses it on its own.
TEST_F(PatchVerify, WithKeysAPatchWithoutManifestIsRefusedByTheUpdater) {
    ASSERT_NO_FATAL_FAILURE(StartWith(VendorTrusted(), Patch::kNoManifest));
    const Snapshot before = Take();
    const appliance::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, kRefusedByTheUpdater) << r.Describe();
    EXPECT_TRUE(LoggedMatching("fail to analyze, error = 33, .*"));
    EXPECT_NE(UpdateLog().find("\tThe patch was refused: no manifest: manifest.vexa is missing\n"),
              std::string::npos)
        << UpdateLog();
    EXPECT_NE(UpdateLog().find("\tFailed to accomplish the update! (errno = 33)\n"), std::string::npos);
    EXPECT_TRUE(Take() == before);
}

}  // namespace
