/*
 * Whole-file reads, compare-before-write replacement and single-line edits for small text
 * configuration files. The replacement first reads the current contents and hands over to the core
 * library's rewrite when they differ or cannot be read. The line edit works on the file directly
 * through the core library's line functions, choosing between remove, replace and append.
 */
#include "platform/conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_line.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_section.h"
#include "corelib/log.h"

namespace vexa {

bool ReadWholeFile(const char *path, std::string *text) {
    text->clear();
    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return false;
    // A directory can be opened read-only, so the type is checked before reading. fstat has
    // succeeded by then, so errno is set by hand for the caller.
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
    // A file that is missing or cannot be read fails this test and goes on to the rewrite, so a
    // first write needs no separate path.
    if (ReadWholeFile(path, &old) && old == text) return 0;
    vlibc::FileRewrite rw;
    return vlibc::ReplaceFileContents(path, text, &rw);
}

}  // namespace vexa

// The line editor of the crontab, also used for other line-based configuration files.
int VEXAConfLineEdit(const char *path, const char *label, const char *text, const char *line) {
    static constexpr const char *kModule = "conf_line_edit";
    if (path == nullptr || label == nullptr || text == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (line == nullptr) {
        if (VLIBCFileSetLine(path, text, nullptr, 0) < 0) {
            syslog(LOG_ERR, "%s (%d) Failed to remove line in %s (0x%x)", kModule, __LINE__, label,
                   VLIBCErrGet());
            return -1;
        }
        return 0;
    }
    // The fetched text only tells whether a line matches. A matching line longer than the
    // buffer is still a match (0x0100), so a long job line is replaced like a short one.
    char found[128];
    const int got = VLIBCFileGetLine(path, text, found, sizeof found, 0);
    if (got < 0 && VLIBCErrGet() != vlibc::kErrBufferTooSmall) {
        syslog(LOG_ERR, "%s (%d) Failed to get line in %s (0x%x)", kModule, __LINE__, label, VLIBCErrGet());
        return -1;
    }
    // Both a positive result and the too-small error that passed the check above mean a match; 0
    // alone leads to the append below.
    if (got != 0) {
        // Replacing no line is a failure here, because the lookup has just found one.
        if (VLIBCFileSetLine(path, text, line, 0) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to set line in %s (0x%x)", kModule, __LINE__, label,
                   VLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (VLIBCFileAddLine(path, nullptr, line, kFileLineAfter) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in %s (0x%x)", kModule, __LINE__, label, VLIBCErrGet());
        return -1;
    }
    return 0;
}
