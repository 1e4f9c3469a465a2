// The patch manifest and its detached signature as the installed verifier reads them:
// any text is read or refused without harm, what reads is in the canonical form (it
// writes back to the same bytes and reads back to the same entries), and the path check
// agrees with what it promises. The signature text round-trips the same way.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updater/patch_manifest.h"

namespace {

void CheckManifest(std::string_view text) {
    std::vector<patch_manifest::Entry> entries;
    std::string error;
    if (!patch_manifest::ParseManifest(text, &entries, &error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    // Only one way to write a manifest: what reads is exactly what the writer makes of it.
    const std::string again = patch_manifest::FormatManifest(entries);
    FUZZ_CHECK(again == text);
    std::vector<patch_manifest::Entry> back;
    FUZZ_CHECK(patch_manifest::ParseManifest(again, &back, &error));
    FUZZ_CHECK(back == entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        const patch_manifest::Entry &e = entries[i];
        FUZZ_CHECK(!e.path.empty() && e.sha256.size() == 64);
        FUZZ_CHECK(i == 0 || entries[i - 1].path < e.path);
        // A path passed as safe is relative and has no ".." component.
        if (patch_manifest::UnsafePathReason(e.path) == nullptr) {
            FUZZ_CHECK(e.path.front() != '/');
            FUZZ_CHECK(("/" + e.path + "/").find("/../") == std::string::npos);
            FUZZ_CHECK(("/" + e.path + "/").find("//") == std::string::npos);
        }
    }
}

void CheckSignature(std::string_view text) {
    patch_manifest::Signature sig;
    std::string error;
    if (!patch_manifest::ParseSignature(text, &sig, &error)) return;
    FUZZ_CHECK(sig.keyId.size() == 64 && sig.signature.size() == 64);
    FUZZ_CHECK(patch_manifest::FormatSignature(sig) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CheckManifest(text);
    CheckSignature(text);
    // The manifest's header before any text, so that the entry lines get most of the work.
    CheckManifest(std::string(patch_manifest::kManifestHeader) + "\n" + std::string(text));
    return 0;
}
