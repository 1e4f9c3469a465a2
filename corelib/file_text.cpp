/*
 * Turns configuration lines into keys and values and builds such lines again. FindKeyPiece marks
 * where the key sits, and LineKey, PairValue and KeyText cut their parts from its result, so they
 * agree on which '=' splits a line. SplitPair works apart from them and splits at the very first
 * separator: with "=" it refuses "=k=v", while LineKey finds "k" there. For writing, FormatPair
 * relies on a format that has already passed CheckPairFormat.
 */
#include "corelib/file_text.h"

#include <cstring>

#include "corelib/err.h"
#include "corelib/string_util.h"
#include "corelib/sz_hash.h"

namespace vlibc {

std::string Trimmed(std::string_view text) {
    std::string s(text.substr(0, text.find('\0')));
    // Trims in place and takes the result as the new length; zero or a negative result gives an
    // empty string.
    const int n = VLIBCStrTrimSpace(s.data(), nullptr);
    s.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return s;
}

bool SplitPair(std::string_view line, const char *seps, std::string *key, std::string *value) {
    const size_t sep = line.find_first_of(seps);
    if (sep == std::string_view::npos) return false;
    *key = Trimmed(line.substr(0, sep));
    // On this failure *key has already been overwritten with an empty string, while *value is
    // untouched.
    if (key->empty()) return false;
    *value = Trimmed(line.substr(sep + 1));
    return true;
}

std::optional<KeyPiece> FindKeyPiece(std::string_view line) {
    const size_t begin = line.find_first_not_of('=');
    if (begin == std::string_view::npos) return std::nullopt;
    const size_t eq = line.find('=', begin);
    if (eq == std::string_view::npos) return KeyPiece{begin, line.size(), false};
    return KeyPiece{begin, eq, true};
}

std::optional<std::string> LineKey(std::string_view line) {
    if (IsCommentLine(line)) return std::nullopt;
    const std::optional<KeyPiece> piece = FindKeyPiece(line);
    if (!piece) return std::nullopt;
    return Trimmed(line.substr(piece->begin, piece->end - piece->begin));
}

bool LineCarriesKey(std::string_view line, std::string_view key) {
    const std::optional<std::string> carried = LineKey(line);
    return carried && *carried == key;
}

bool KeyReadsBack(std::string_view key) {
    // The trim comparison also refuses a key with an embedded NUL, because Trimmed cuts the text
    // there.
    return !key.empty() && key.find('=') == std::string_view::npos && FitsOnOneLine(key) &&
           Trimmed(key) == key;
}

std::optional<std::string> PairValue(std::string_view line) {
    const std::optional<KeyPiece> piece = FindKeyPiece(line);
    if (!piece || !piece->has_eq) return std::nullopt;
    std::string_view rest = line.substr(piece->end + 1);
    rest = rest.substr(0, rest.find('\n'));
    // Tested before trimming, so "k=\r\n" still has a value, the empty string.
    if (rest.empty()) return std::nullopt;
    return Trimmed(rest);
}

std::string_view KeyText(std::string_view line) {
    const std::optional<KeyPiece> piece = FindKeyPiece(line);
    // Starts at 0, not at the piece, so leading '=' survive: "==k=v" gives "==k".
    if (piece && piece->has_eq) return line.substr(0, piece->end);
    // The line feed must go first, or the '\r' of "key\r\n" would not be last and would stay.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

int CheckPairFormat(const char *format) {
    // Null is the default format; the check also refuses any conversion besides the two
    // "%s", which would read an argument that is not there.
    return VLIBCFileCheckFormat(format) == 1 ? 0 : kErrBadFormat;
}

std::string FormatPair(const char *format, std::string_view key, std::string_view value) {
    if (!format) format = kDefaultPairFormat;
    std::string line;
    line.reserve(std::strlen(format) + key.size() + value.size());
    int arg = 0;
    for (const char *p = format; *p; ++p) {
        if (*p == '%' && p[1] == '%') {
            line += '%';
            ++p;
        } else if (*p == '%' && p[1] == 's') {
            // The first "%s" takes the key, a later one the value.
            line += arg++ == 0 ? key : value;
            ++p;
        } else {
            line += *p;
        }
    }
    return line;
}

bool WritePair(FILE *out, const char *format, std::string_view key, std::string_view value) {
    return WriteBytes(out, FormatPair(format, key, value));
}

bool HashFitsOnLines(const VLIBSzHash *hash) {
    if (!hash) return true;
    for (int i = 0; i < hash->slot_count; ++i) {
        const VLIBSzHashSlot &slot = hash->slots[i];
        if (!slot.key) continue;
        if (!FitsOnOneLine(slot.key) || std::strchr(slot.key, '=') ||
            (slot.value && !FitsOnOneLine(slot.value)))
            return false;
    }
    return true;
}

}  // namespace vlibc
