// Line reading and key=value line parsing shared by the flat and sectioned configuration
// file functions and the line editors. Internal to the core library.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "corelib/sz_hash.h"

namespace vlibc {

inline constexpr const char *kDefaultPairFormat = "%s=%s\n";

// Reads a stream line by line with getline(3), so a line may be of any length. Each line
// keeps its line feed; only the last line of a file may lack one.
class LineReader {
public:
    explicit LineReader(FILE *in) : in_(in) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(buf_); }

    // Reads the next line; false at end of file or on a read error (see error()).
    bool Next() {
        len_ = ::getline(&buf_, &cap_, in_);
        if (len_ < 0) return false;
        ends_with_newline_ = buf_[len_ - 1] == '\n';
        return true;
    }
    // The line just read, with its line feed, as raw bytes (it may hold NUL bytes).
    std::string_view view() const { return {buf_, static_cast<size_t>(len_)}; }
    // The same line as a NUL-terminated, writable C string.
    char *data() { return buf_; }
    // Whether the last line read ended with a line feed (true before any line is read).
    bool ends_with_newline() const { return ends_with_newline_; }
    bool error() const { return std::ferror(in_) != 0; }

private:
    FILE *in_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
    bool ends_with_newline_ = true;
};

// A line whose very first character is '#' or ';' is a comment ("  # x" is not one).
inline bool IsCommentLine(std::string_view line) {
    return !line.empty() && (line[0] == '#' || line[0] == ';');
}

// `text` trimmed the way every configuration key and value is trimmed: tab, line feed,
// carriage return and space off both ends, then one pair of enclosing double quotes.
// Stops at an embedded NUL byte. Examples: "  \"4\"\n" -> "4", " \"\" " -> "", "a b" -> "a b".
std::string Trimmed(std::string_view text);

// A pair line split at its first separator (any character of `seps`), key and value
// trimmed. False for a line without a separator or with an empty key.
//   ("k = v\n", "=") -> "k", "v";  ("k=\n", "=") -> "k", "";  ("=v", "=") and ("k", "=") -> false
bool SplitPair(std::string_view line, const char *seps, std::string *key, std::string *value);

// The key piece of a pair line: the first non-empty run of bytes between '=' characters.
//   "key = v\n" -> "key " followed by '=';  "==k=v" -> "k" followed by '=';
//   "flag\n" -> "flag\n" with no '=' after it;  "==" -> none.
struct KeyPiece {
    size_t begin = 0;
    size_t end = 0;       // one past the piece: the '=' that ends it, or the line's end
    bool has_eq = false;  // whether a '=' ends the piece
};
std::optional<KeyPiece> FindKeyPiece(std::string_view line);

// The key a line carries, the one rule by which every reader and writer of flat files
// matches lines: nothing for a comment line (first byte '#' or ';') or a line without a
// key piece, else the trimmed key piece.
//   "  Key = 1\n" -> "Key";  "  #k=old\n" -> "#k";  "#k=old\n" -> none;  "\n" -> "".
std::optional<std::string> LineKey(std::string_view line);

// Whether `line` carries `key` (LineKey). "  Key = 1" carries "Key", not "key"; "# key=1"
// carries nothing.
bool LineCarriesKey(std::string_view line, std::string_view key);

// Whether a writer can put `key` on a line that the readers will find again: the key is not
// empty, holds no '=' or line feed, and trimming leaves it as it is (no blank at either end,
// no enclosing double quotes). " a", "a ", "\"a\"" and "" fail: the readers trim what they
// read, so no line can ever carry them.
bool KeyReadsBack(std::string_view key);

// Whether `key` starts like a comment line. Such a key ("#k") is carried only by a line that
// starts with a blank ("  #k=1"); written at the start of a line it would be a comment.
inline bool KeyStartsAsComment(std::string_view key) { return IsCommentLine(key); }

// The value of a pair line: everything after the '=' that ends the key piece, up to the
// line feed, trimmed. No value (nullopt) when there is no such '=' or nothing follows it.
//   "k=\n" -> none;  "k=  \n" -> "";  "k=\"\"" -> "";  "k = a=b \n" -> "a=b".
std::optional<std::string> PairValue(std::string_view line);

// The text a writer keeps when it gives a pair line a new value: the line before the '='
// that ends its key piece, verbatim ("  key = 1\n" -> "  key "), or the whole line without
// its line ending when it has no '=' ("key\n" -> "key").
std::string_view KeyText(std::string_view line);

// Checks a caller's pair format with VLIBCFileCheckFormat ("%s", then '=', then "%s", then
// a line feed, no other conversion but "%%"). Returns 0 or kErrBadFormat. A null format is
// the default and valid.
int CheckPairFormat(const char *format);

// The line `format` (already checked) gives with `key` and `value` for its two "%s":
//   ("%s=\"%s\"\n", "a", "1") -> "a=\"1\"\n"
std::string FormatPair(const char *format, std::string_view key, std::string_view value);

// Writes `format` (already checked) with `key` and `value` for its two "%s".
bool WritePair(FILE *out, const char *format, std::string_view key, std::string_view value);

// Writes raw bytes; false on a write error.
inline bool WriteBytes(FILE *out, std::string_view bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Whether a key or value may be written as one line: a line feed inside it would start a
// new line that readers take as a pair of its own.
inline bool FitsOnOneLine(std::string_view text) { return text.find('\n') == std::string_view::npos; }

// Whether every entry of `hash` (null: none) can be written as one pair line: no line feed
// in keys or values, no '=' in keys (it would move the key/value split on reading back).
bool HashFitsOnLines(const VLIBSzHash *hash);

}  // namespace vlibc
