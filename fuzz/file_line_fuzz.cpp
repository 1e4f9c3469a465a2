// Line matching and the line editors: a match of the plain texts is a match of the
// upper-cased ones; a section header matches its name and nothing after it but blanks;
// a line added, set or deleted is found, or gone, as the editor reported.
//
// Input: pattern line, new-line line, one flag byte (bits 0-2 as the flags, bit 3 upper
// case), then the file (whose first line is
// also matched on its own).
#include <cstring>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "corelib/file_section.h"
#include "fuzz/fuzz_support.h"

namespace {

bool ValidUtf8(const std::string &s) {
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

bool Comment(const std::string &s) { return !s.empty() && (s[0] == '#' || s[0] == ';'); }

using vos_fuzz::Lines;

// What the header rule says: '[' name ']' and then only blanks (space, tab, CR, LF).
bool IsHeaderOf(const std::string &line, const std::string &name) {
    const std::string head = "[" + name + "]";
    if (line.compare(0, head.size(), head) != 0) return false;
    return line.find_first_not_of(" \t\r\n", head.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    vos_fuzz::Input in(data, size);
    const std::string pattern = vos_fuzz::CString(in.Line());
    const std::string new_line = vos_fuzz::CString(in.Line());
    const uint8_t flag_byte = in.Byte();
    const int flags = (flag_byte & (kFileLineLast | kFileLineStart | kFileLineEnd)) |
                      ((flag_byte & 8) ? kFileLineUpper : 0);
    const std::string original = in.Rest();
    const std::string first = vos_fuzz::CString(original.substr(0, original.find('\n')));
    const std::string first_nl = first + "\n";

    // Matching one line.
    for (const std::string *line : {&first, &first_nl}) {
        for (int f : {0, kFileLineStart, kFileLineEnd}) {
            const int plain = VLIBCFileLineMatch(line->c_str(), pattern.c_str(), f);
            const int upper = VLIBCFileLineMatch(line->c_str(), pattern.c_str(), f | kFileLineUpper);
            FUZZ_CHECK(plain == 0 || plain == 1);
            FUZZ_CHECK(upper == 0 || upper == 1);
            if (Comment(*line)) FUZZ_CHECK(plain == 0 && upper == 0);
            if (plain == 1 && ValidUtf8(*line) && ValidUtf8(pattern)) FUZZ_CHECK(upper == 1);
        }
        (void)VLIBCFileLineKeyMatch(line->c_str(), pattern.c_str());
        const int len = static_cast<int>(line->size());
        const int header = VLIBCFileMatchSection(line->c_str(), len, pattern.c_str());
        FUZZ_CHECK(header == (IsHeaderOf(*line, pattern) ? 1 : 0));
    }

    // The editors on the file.
    const std::string path = vos_fuzz::ScratchPath("lines.conf");
    vos_fuzz::WriteFile(path, original);
    std::vector<char> buf(original.size() + 2);
    const int got =
        VLIBCFileGetLine(path.c_str(), pattern.c_str(), buf.data(), static_cast<int>(buf.size()), flags);
    if (got > 0) {
        FUZZ_CHECK(static_cast<size_t>(got) <= buf.size());
        FUZZ_CHECK(VLIBCFileLineMatch(buf.data(), pattern.c_str(), flags) == 1);
    }

    // Appended at the end: the last line that starts with it is that line.
    const bool findable = !new_line.empty() && !Comment(new_line);
    if (VLIBCFileAddLine(path.c_str(), nullptr, new_line.c_str(), kFileLineAfter) == 1 && findable) {
        const std::string after = vos_fuzz::ReadFile(path);
        std::vector<char> back(after.size() + 2);
        const int n = VLIBCFileGetLine(path.c_str(), new_line.c_str(), back.data(),
                                       static_cast<int>(back.size()), kFileLineLast | kFileLineStart);
        FUZZ_CHECK(n == static_cast<int>(new_line.size()) + 1);
        FUZZ_CHECK(new_line == back.data());
        FUZZ_CHECK(Lines(after).size() == Lines(original).size() + 1);
    }

    // Set: the replacing line is there, and the count of lines stays.
    vos_fuzz::WriteFile(path, original);
    const int set = VLIBCFileSetLine(path.c_str(), pattern.c_str(), new_line.c_str(), flags);
    if (set == 1) {
        const std::vector<std::string> after = Lines(vos_fuzz::ReadFile(path));
        FUZZ_CHECK(after.size() == Lines(original).size());
        bool there = false;
        for (const std::string &l : after) there = there || l == new_line;
        FUZZ_CHECK(there);
    } else if (set == 0) {
        FUZZ_CHECK(vos_fuzz::ReadFile(path) == original);
    }

    // Delete: one line fewer.
    vos_fuzz::WriteFile(path, original);
    if (VLIBCFileSetLine(path.c_str(), pattern.c_str(), nullptr, flags) == 1)
        FUZZ_CHECK(Lines(vos_fuzz::ReadFile(path)).size() + 1 == Lines(original).size());
    return 0;
}
