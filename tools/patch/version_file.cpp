// The VERSION file of a patch, the defaults of a patch description, and filler bytes.
#include <algorithm>

#include "tools/patch/patch_builder.h"
#include "tools/patch/system_archive.h"

namespace vexa_patch {

// Each byte depends only on the tag and its position, so a larger size extends the output of a
// smaller one.
std::string FillerBytes(std::string_view tag, size_t size) {
    // 64-bit FNV-1a of the tag seeds an xorshift generator: cheap, repeatable, and the
    // bytes of different files differ, so a file copied under the wrong name is caught.
    uint64_t x = 0xcbf29ce484222325ull;
    for (unsigned char c : tag) x = (x ^ c) * 0x100000001b3ull;
    // Zero is a fixed point of the xorshift steps: every byte after it would be zero.
    if (x == 0) x = 1;
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// Rounds up without adding 1023 first, which could overflow near the top of the range: 1024 gives
// 1, 1025 gives 2, 0 gives 0.
uint64_t KiBCeil(uint64_t bytes) { return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0); }

// The order of this list is the order of the lines in Text().
VersionFile::VersionFile()
    : keys{{"unique", kDefaultUnique},     {"majorversion", "4"},
           {"minorversion", "2"},          {"buildphase", "1"},
           {"buildnumber", "3000"},        {"extractsize", std::to_string(KiBCeil(kDefaultArchiveBytes))},
           {"packageextractsize", "1024"}, {"indexdbextractsize", "64"}} {}

// Replaces the value in place so the key keeps its line; an unknown key goes to the end.
void VersionFile::Set(std::string_view key, std::string_view value) {
    for (auto &kv : keys) {
        if (kv.first == key) {
            kv.second = std::string(value);
            return;
        }
    }
    keys.emplace_back(std::string(key), std::string(value));
}

// Drops every entry with this key, whereas Set and Get stop at the first. An absent key changes
// nothing.
void VersionFile::Remove(std::string_view key) {
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const auto &kv) { return kv.first == key; }),
               keys.end());
}

// nullopt means the key is absent, which differs from a key with an empty value.
std::optional<std::string> VersionFile::Get(std::string_view key) const {
    for (const auto &kv : keys) {
        if (kv.first == key) return kv.second;
    }
    return std::nullopt;
}

std::string VersionFile::Text() const {
    // rawText replaces the whole output, so keys and quoted have no effect while it is set.
    if (rawText) return *rawText;
    std::string text;
    for (const auto &[key, value] : keys) {
        text += key;
        text += quoted ? "=\"" + value + "\"\n" : "=" + value + "\n";
    }
    return text;
}

SystemArchive::SystemArchive()
    : members{{"sbin/lvm", FileItem{"#!/bin/sh\nexit 0\n", 0755}},
              {"usr/vexa/bin/spacetool", FileItem{"#!/bin/sh\nexit 0\n", 0755}},
              {"lib/modules/dm-mod.ko", FileItem{FillerBytes("dm-mod.ko", 2048), 0644}}} {}

PatchSpec::PatchSpec()
    : files{{"zImage", FileItem{FillerBytes("zImage", 8192)}},
            {"rd.gz", FileItem{FillerBytes("rd.gz", 6000)}},
            {"vender", FileItem{FillerBytes("vender", 515)}},
            {"grub_cksum.vexa", FileItem{FillerBytes("grub_cksum.vexa", 97)}},
            {"indexdb.tgz", FileItem{FillerBytes("indexdb.tgz", 4096)}}},
      packages(std::map<std::string, FileItem>{{"base.spk", FileItem{FillerBytes("base.spk", 3000)}}}) {}

// The size is read first, so a bad file leaves the description unchanged. SetArchiveBytes must
// come before the xzFrom assignment because it creates hda1 when there is none.
bool PatchSpec::UseXzFile(const std::string &path, std::string *error) {
    uint64_t bytes = 0;
    if (!XzDecompressedSize(path, &bytes, error)) return false;
    SetArchiveBytes(bytes);
    hda1->xzFrom = path;
    return true;
}

// Keeps the archive size and the "extractsize" key in step, creating either part if absent. For
// 1048577 bytes the key becomes "1025".
void PatchSpec::SetArchiveBytes(uint64_t decompressedBytes) {
    if (!hda1) hda1 = SystemArchive();
    hda1->decompressedBytes = decompressedBytes;
    if (!version) version = VersionFile();
    version->Set("extractsize", std::to_string(KiBCeil(decompressedBytes)));
}

}  // namespace vexa_patch
