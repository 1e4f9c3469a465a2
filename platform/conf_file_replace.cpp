/*
 * Reads a small regular file into a string and replaces its text when it differs. The replacement
 * uses the reader for its comparison, and a failed read counts as different.
 */
#include "platform/conf_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "corelib/fd.h"
#include "corelib/file_rewrite.h"

namespace vexa {

bool ReadWholeFile(const char *path, std::string *text) {
    text->clear();
    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    char buf[4096];
    // Loops until a read returns 0: a 10000-byte file read in full blocks gives 4096, 4096, 1808,
    // then 0.
    for (;;) {
        const ssize_t n = vlibc::ReadRetry(fd.get(), buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

int ReplaceFileText(const char *path, std::string_view text) {
    std::string old;
    if (ReadWholeFile(path, &old) && old == text) return 0;
    vlibc::FileRewrite rw;
    return vlibc::ReplaceFileContents(path, text, &rw);
}

}  // namespace vexa
