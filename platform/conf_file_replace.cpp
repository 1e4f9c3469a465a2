#include "platform/conf_file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "corelib/err.h"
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
    vlibc::FileOwner owner;
    if (int code = vlibc::OwnerForRewrite(path, &owner); code != 0) return code;
    vlibc::FileRewrite rw;
    if (int code = rw.Begin(path, owner); code != 0) return code;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), rw.out()) != text.size()) return vlibc::kErrWrite;
    return rw.Commit();
}

}  // namespace vexa
