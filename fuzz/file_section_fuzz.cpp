// Sectioned files: the readers on any text, and what the writers promise: a value set in a
// section reads back, the other sections stay, a removed section is gone, an added one
// reads back.
//
// Input: section line, key line, value line, one flag byte, then the file.
#include <cstring>
#include <string>
#include <vector>

#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "fuzz/fuzz_support.h"

namespace {

// Text that reads back as written where the readers trim: no blanks at its ends, not in
// enclosing double quotes.
bool Plain(const std::string &s) {
    return s.empty() || (!vos_fuzz::Blank(s.front()) && !vos_fuzz::Blank(s.back()) &&
                         !(s.size() >= 2 && s.front() == '"' && s.back() == '"'));
}

// The section names in file order; empty with `ok` false when the file cannot be listed.
std::vector<std::string> Sections(const std::string &path, bool *ok) {
    vlibc::SzListOwner list(64);
    const int n = VLIBCFileEnumSection(path.c_str(), list.addr());
    *ok = n >= 0;
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(VLIBCSzListGet(list.get(), i));
    return out;
}

// The value of key in section, or "\x01" when it cannot be read.
std::string Value(const std::string &path, const std::string &section, const std::string &key, size_t room) {
    std::vector<char> buf(room + 1);
    if (VLIBCFileGetSectionValue(path.c_str(), section.c_str(), key.c_str(), buf.data(),
                                 static_cast<int>(buf.size())) != 0)
        return "\x01";
    return buf.data();
}

int Count(const std::vector<std::string> &names, const std::string &name) {
    int n = 0;
    for (const std::string &s : names) n += s == name;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    vos_fuzz::Input in(data, size);
    const std::string section = vos_fuzz::CString(in.Line());
    const std::string key = vos_fuzz::CString(in.Line());
    const std::string value = vos_fuzz::CString(in.Line());
    (void)in.Byte();  // kept for the layout of the seeds
    const std::string original = in.Rest();
    const std::string path = vos_fuzz::ScratchPath("sections.conf");
    vos_fuzz::WriteFile(path, original);

    bool listed = false;
    const std::vector<std::string> before = Sections(path, &listed);
    for (const std::string &name : before) {
        vlibc::SzHashOwner hash(64);
        FUZZ_CHECK(VLIBCFileGetSection(path.c_str(), name.c_str(), hash.addr()) >= 0);
    }
    (void)Value(path, section, key, 16);
    const bool plain_pair = !key.empty() && Plain(key) && Plain(value) && key[0] != '[';

    // One value of a section; a key that starts like a comment is refused (written back it
    // would be a comment line, and a kept comment line of that key would hide its value).
    const int set =
        VLIBCFileSetSectionValue(path.c_str(), section.c_str(), key.c_str(), value.c_str(), "%s=%s\n");
    if (!key.empty() && (key[0] == '#' || key[0] == ';')) FUZZ_CHECK(set != 0);
    if (set == 0) {
        if (plain_pair) FUZZ_CHECK(Value(path, section, key, value.size()) == value);
        bool ok = false;
        FUZZ_CHECK(Sections(path, &ok) == before && ok);
    }

    // A whole section removed.
    vos_fuzz::WriteFile(path, original);
    const int removed = VLIBCFileRemoveSection(path.c_str(), section.c_str());
    if (removed == 1) {
        bool ok = false;
        std::vector<std::string> after = Sections(path, &ok);
        FUZZ_CHECK(ok && Count(after, section) == 0);
        std::vector<std::string> others;
        for (const std::string &s : before)
            if (s != section) others.push_back(s);
        FUZZ_CHECK(after == others);
    } else if (removed == 0) {
        FUZZ_CHECK(vos_fuzz::ReadFile(path) == original);
    }

    // A section added.
    vos_fuzz::WriteFile(path, original);
    vlibc::SzHashOwner hash(64);
    const bool filled = VLIBCSzHashSetValue(hash.addr(), key.c_str(), value.c_str()) >= 0;
    if (filled && VLIBCFileAddSection(path.c_str(), section.c_str(), hash.get(), nullptr) == 1) {
        bool ok = false;
        std::vector<std::string> after = Sections(path, &ok);
        FUZZ_CHECK(ok && Count(after, section) >= 1);
        if (plain_pair) FUZZ_CHECK(Value(path, section, key, value.size()) == value);
        // Adding it again finds it there.
        FUZZ_CHECK(VLIBCFileAddSection(path.c_str(), section.c_str(), hash.get(), nullptr) == 0);
    }
    return 0;
}
