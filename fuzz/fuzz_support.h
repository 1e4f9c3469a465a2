// What the fuzz harnesses share: a scratch directory of the process, input splitting and
// property checks that abort (so that libFuzzer keeps the input that broke one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vos_fuzz {

// Prints "<file>:<line> property failed: <what>" and aborts.
[[noreturn]] void Fail(const char *file, int line, const char *what);

}  // namespace vos_fuzz

// Checks a property of the code under test; a broken one is a finding like a crash.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : vos_fuzz::Fail(__FILE__, __LINE__, #cond))

namespace vos_fuzz {

// The directory of this process (under $TMPDIR or /tmp, made on first use, removed at
// exit), so that parallel fuzzers never share a file.
const std::string &ScratchDir();
// ScratchDir() + "/" + name
std::string ScratchPath(std::string_view name);

// Writes `bytes` to `path` (created or replaced, mode 0644); aborts when it cannot.
void WriteFile(const std::string &path, std::string_view bytes);
// The whole file; aborts when it cannot be read.
std::string ReadFile(const std::string &path);

// Takes an input apart: leading lines that steer the harness (a key, a pattern, a flag
// byte) and the rest, which is the text under test.
//   "key\nvalue\nrest..." -> Line() "key", Line() "value", Rest() "rest..."
class Input {
public:
    Input(const uint8_t *data, size_t size) : text_(reinterpret_cast<const char *>(data), size) {}
    // The text up to the next line feed (not included), or all that is left.
    std::string Line();
    // One byte (0 when nothing is left).
    uint8_t Byte();
    // Whatever is left.
    std::string Rest() const { return std::string(text_.substr(pos_)); }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// The blanks the configuration readers trim at the ends of keys and values.
inline bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// `s` cut at its first NUL (what a C string made from it holds).
std::string CString(const std::string &s);

// The pieces of `text` between line feeds (not included); a last piece without one counts
// too. "a\n\nb" -> {"a", "", "b"}; "a\n" -> {"a"}.
std::vector<std::string> Lines(const std::string &text);

}  // namespace vos_fuzz
