// get_key_value FILE KEY: prints the value of KEY in a flat key=value settings file.
//
// Reads the file the way the appliance's configuration reader does, so scripts and the
// updater see the same value:
//   - a line whose first character is '#' or ';' is a comment (after blanks it is not);
//   - the key is the first non-empty '='-separated piece of the line, the value all
//     that follows the first '=' (later '=' belong to the value);
//   - both are trimmed of tab, CR, LF and space, then lose one pair of enclosing
//     double quotes;
//   - the first line carrying the key decides. If it has nothing after its '=' (or no
//     '=' at all) the key counts as missing.
// Examples (KEY supportraid):
//   supportraid="yes"      -> prints "yes", exit 0
//   supportraid = "" \r    -> prints an empty line, exit 0
//   supportraid=           -> prints nothing, exit 1
//   #supportraid=yes       -> comment; exit 1 unless a later line has the key
// Exit status: 0 found; 1 not found, unreadable file or bad usage (with a message on
// standard error for the last two).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string_view Trim(std::string_view s) {
    constexpr std::string_view kBlanks = "\t\n\r ";
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    s = s.substr(b, e - b + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The first non-empty '='-separated piece: "a=b" -> "a", "=a=b" -> "a", "a" -> "a".
bool FirstPiece(std::string_view line, std::string_view *piece) {
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t eq = line.find('=', pos);
        size_t end = eq == std::string_view::npos ? line.size() : eq;
        if (end > pos) {
            *piece = line.substr(pos, end - pos);
            return true;
        }
        if (eq == std::string_view::npos) break;
        pos = eq + 1;
    }
    return false;
}

struct LineBuffer {
    char *data = nullptr;
    size_t cap = 0;
    ~LineBuffer() { std::free(data); }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: get_key_value FILE KEY\n");
        return 1;
    }
    const char *path = argv[1];
    const std::string_view key = argv[2];
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        std::fprintf(stderr, "get_key_value: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    LineBuffer buf;
    int status = 1;
    ssize_t n;
    while ((n = ::getline(&buf.data, &buf.cap, f)) >= 0) {
        std::string_view line(buf.data, static_cast<size_t>(n));
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string_view piece;
        if (!FirstPiece(line, &piece) || Trim(piece) != key) continue;
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            std::string_view rest = line.substr(eq + 1);
            if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
            if (!rest.empty()) {
                std::string value(Trim(rest));
                std::printf("%s\n", value.c_str());
                status = 0;
            }
        }
        break;  // the first line carrying the key decides, with or without a value
    }
    if (status != 0 && std::ferror(f)) {
        std::fprintf(stderr, "get_key_value: %s: read error\n", path);
    }
    (void)std::fclose(f);  // opened read-only
    if (status == 0 && std::fflush(stdout) != 0) return 1;
    return status;
}
