// Flat key=value files: the readers on any text, and what the writers promise: a key set
// reads back as set and is carried by one line only, a second identical set leaves the
// file alone, a removed key is gone, and no other line changes.
//
// Input: key line, value line, one flag byte, then the file.
#include <cstring>
#include <string>
#include <vector>

#include "corelib/file_kv.h"
#include "corelib/sz_owner.h"
#include "fuzz/fuzz_support.h"

namespace {

// Lines of the file, each without its line feed and cut at a NUL as a C string is.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out = vos_fuzz::Lines(text);
    for (std::string &l : out) l = vos_fuzz::CString(l);
    return out;
}

int LinesCarrying(const std::string &text, const std::string &key) {
    int n = 0;
    for (const std::string &l : Lines(text)) n += VLIBCFileLineKeyMatch(l.c_str(), key.c_str());
    return n;
}

// The value a reader finds for `key`, or nullopt-like "\x01" when none.
std::string Get(const std::string &path, const std::string &key, int flags) {
    const int need = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, flags);
    if (need <= 0) return "\x01";
    std::vector<char> buf(static_cast<size_t>(need));
    FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), need, flags) == need);
    FUZZ_CHECK(std::strlen(buf.data()) + 1 == static_cast<size_t>(need));
    // One byte less does not fit, and is not overrun (for an empty value that would be
    // the size query).
    if (need > 1) {
        std::vector<char> small(static_cast<size_t>(need - 1));
        FUZZ_CHECK(VLIBCFileGetKeyValue(path.c_str(), key.c_str(), small.data(), need - 1, flags) == -1);
    }
    return buf.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    vos_fuzz::Input in(data, size);
    const std::string key = vos_fuzz::CString(in.Line());
    const std::string value = vos_fuzz::CString(in.Line());
    const uint8_t flags = in.Byte();
    const std::string original = in.Rest();
    const std::string path = vos_fuzz::ScratchPath("kv.conf");
    vos_fuzz::WriteFile(path, original);

    // Readers on the file as given.
    (void)Get(path, key, 0);
    (void)Get(path, key, kFileKeyValueLast);
    (void)VLIBCFileCheckKeyValue(path.c_str(), key.c_str(), value.c_str(), 7);
    {
        vlibc::SzHashOwner all(64);
        const int n = VLIBCFileGetKeys(path.c_str(), nullptr, all.addr(), "=");
        if (n > 0) {
            vlibc::SzListOwner keys(64);
            FUZZ_CHECK(VLIBCSzHashEnumKey(all.get(), keys.addr()) == n);
            for (int i = 0; i < n; ++i) {
                const char *k = VLIBCSzListGet(keys.get(), i);
                FUZZ_CHECK(k != nullptr && *k != '\0' && std::strchr(k, '=') == nullptr);
            }
        }
    }

    // The single-key writer.
    const char *format = (flags & 1) ? "%s=\"%s\"\n" : nullptr;
    if (VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format) == 1) {
        const std::string after = vos_fuzz::ReadFile(path);
        FUZZ_CHECK(LinesCarrying(after, key) == 1);
        // A value with blanks at its ends or, written bare, in enclosing quotes reads
        // back trimmed: that is the format, not a fault.
        const bool plain =
            value.empty() ||
            (!vos_fuzz::Blank(value.front()) && !vos_fuzz::Blank(value.back()) &&
             (format != nullptr || value.size() < 2 || value.front() != '"' || value.back() != '"'));
        // "key=" carries no value at all: an empty value set bare reads as missing.
        const std::string want = value.empty() && format == nullptr ? "\x01" : value;
        if (plain) {
            FUZZ_CHECK(Get(path, key, 0) == want);
            FUZZ_CHECK(Get(path, key, kFileKeyValueLast) == want);
        }
        // Lines that do not carry the key are kept, in order.
        std::vector<std::string> kept_before, kept_after;
        for (const std::string &l : Lines(original))
            if (!VLIBCFileLineKeyMatch(l.c_str(), key.c_str())) kept_before.push_back(l);
        for (const std::string &l : Lines(after))
            if (!VLIBCFileLineKeyMatch(l.c_str(), key.c_str())) kept_after.push_back(l);
        FUZZ_CHECK(kept_before == kept_after);
        // Setting the same again changes nothing.
        FUZZ_CHECK(VLIBCFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), format) == 1);
        FUZZ_CHECK(vos_fuzz::ReadFile(path) == after);

        FUZZ_CHECK(VLIBCFileRemoveKey(path.c_str(), key.c_str()) == 1);
        FUZZ_CHECK(Get(path, key, 0) == "\x01");
        FUZZ_CHECK(LinesCarrying(vos_fuzz::ReadFile(path), key) == 0);
    }

    // The many-key writer: set the value line as a key too, remove the key.
    vos_fuzz::WriteFile(path, original);
    vlibc::SzHashOwner set(64);
    vlibc::SzHashOwner remove(64);
    const bool filled = VLIBCSzHashSetValue(set.addr(), value.c_str(), "1") >= 0 &&
                        VLIBCSzHashSetValue(remove.addr(), key.c_str(), "") >= 0;
    if (filled && key != value && VLIBCFileSetKeys(path.c_str(), set.get(), remove.get(), nullptr) >= 0) {
        const std::string after = vos_fuzz::ReadFile(path);
        if (!key.empty()) FUZZ_CHECK(LinesCarrying(after, key) == 0);  // a blank line "carries" ""
        if (!value.empty()) {
            FUZZ_CHECK(LinesCarrying(after, value) == 1);
            FUZZ_CHECK(Get(path, value, 0) == "1");
        }
    }
    return 0;
}
