/*
 * Turns text into one shell word: ShellWord returns text of plain characters unchanged and hands
 * the rest to ShellQuote, which quotes whatever it is given.
 */
#include "corelib/shell_quote.h"

std::string ShellQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

namespace {

// Anything unlisted, non-ASCII bytes included, counts as special, so a doubtful character costs
// only quotes.
bool ReadLiterally(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '/':
        case '.':
        case '_':
        case '-':
        case '+':
        case ',':
        case ':':
        case '@':
        case '%':
        case '=':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string ShellWord(std::string_view text) {
    // Unquoted, an empty argument would vanish from the command line.
    if (text.empty()) return ShellQuote(text);
    for (char c : text)
        if (!ReadLiterally(c)) return ShellQuote(text);
    return std::string(text);
}
