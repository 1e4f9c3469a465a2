// The Samba password file filter of the migration: any file comes out as its own lines in
// order, less those of system accounts (user id up to 1023), with its mode kept; a second
// run changes nothing.
//
// Input: the file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "updater/migration/file_sharing_migration.h"

namespace {

// The lines with their line feeds; a last line without one counts too.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        nl = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, nl - at));
        at = nl;
    }
    return out;
}

// Whether `part` is `whole` with some items left out, the rest in order.
bool Subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    size_t i = 0;
    for (const std::string &w : whole)
        if (i < part.size() && part[i] == w) ++i;
    return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    const std::string original(reinterpret_cast<const char *>(data), size);
    const std::string path = vos_fuzz::ScratchPath("smbpasswd");
    vos_fuzz::WriteFile(path, original);
    FUZZ_CHECK(::chmod(path.c_str(), 0600) == 0);

    FUZZ_CHECK(UpdateSmbPasswdIn(path.c_str()) == 0);
    const std::string once = vos_fuzz::ReadFile(path);
    FUZZ_CHECK(Subsequence(Lines(once), Lines(original)));
    struct stat st;
    FUZZ_CHECK(::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600);

    FUZZ_CHECK(UpdateSmbPasswdIn(path.c_str()) == 0);
    FUZZ_CHECK(vos_fuzz::ReadFile(path) == once);
    return 0;
}
