// Line matching and the line editors of plain text files.
#include "corelib/file_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/unicode_utf8str.h"

using vlibc::FileOwner;
using vlibc::FileRewrite;
using vlibc::LineAction;
using vlibc::LineReader;
using vlibc::UniqueFile;

namespace {

// Writes `text` and a line feed.
bool WriteLine(FILE *out, const char *text) {
    return vlibc::WriteBytes(out, text) && std::fputc('\n', out) != EOF;
}

// Creates `path`, which does not exist, holding just `text` and a line feed.
int CreateWithLine(const char *kModule, const char *path, const char *text) {
    FileRewrite rw;
    if (int code = rw.Begin(path, FileOwner::New(vlibc::CreationMode())); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    if (!WriteLine(rw.out(), text)) {
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    if (int code = rw.Commit(); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return 1;
}

// Opens `path` for a line edit into `*in`, with the owner, group and permission bits the
// rewritten file keeps. A file that does not exist is not edited but made holding just
// `line`; with a null `line` (a deletion) there is nothing to do, and that reads as
// kErrNotFound. Returns nullopt when the file is open, else the result of the edit.
std::optional<int> OpenForEdit(const char *kModule, const char *path, const char *line, UniqueFile *in,
                               FileOwner *owner) {
    bool missing = false;
    const int code = vlibc::OpenRewriteSource(path, in, owner, &missing);
    if (code == 0) return std::nullopt;
    if (!missing) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    if (!line) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    return CreateWithLine(kModule, path, line);
}

// Index of the first (kFileLineLast: last) line of `in` matching `pattern`: -1 for none,
// -2 after a read error. Leaves `in` at its start again.
long FindLine(FILE *in, const char *pattern, int flags) {
    long found = -1;
    long index = 0;
    {
        LineReader lines(in);
        for (; lines.Next(); ++index) {
            if (VLIBCFileLineMatch(lines.data(), pattern, flags) != 1) continue;
            found = index;
            if (!(flags & kFileLineLast)) break;
        }
        if (lines.error()) return -2;
    }
    std::rewind(in);
    return found;
}

// Appends `text` and a line feed to the end of `path` in place (the file keeps its
// identity), after a line feed when the file's last line lacks one. A failed append is
// cut off again. Returns 1, 0 when the file does not exist, -1 on failure.
int AppendInPlace(const char *kModule, const char *path, const char *text) {
    vlibc::UniqueFd fd(::open(path, O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return 0;
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        VLIBC_SET_ERR(vlibc::kErrStat);
        return -1;
    }
    std::string tail;
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) != 1) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    if (last != '\n') tail += '\n';
    tail += text;
    tail += '\n';
    if (vlibc::WriteAll(fd.get(), tail.data(), tail.size()) != 0 || ::fsync(fd.get()) != 0) {
        VLOG_ERR("appending to %s failed: %m", path);
        if (::ftruncate(fd.get(), st.st_size) != 0 || ::fsync(fd.get()) != 0)
            VLOG_ERR("cannot restore %s: %m", path);
        VLIBC_SET_ERR(vlibc::kErrWrite);
        return -1;
    }
    // The line is written and synced; a failing close cannot lose it any more, and
    // reporting failure now would make the caller believe the file is unchanged.
    (void)fd.reset();
    return 1;
}

}  // namespace

int VLIBCFileLineMatch(const char *line, const char *pattern, int flags) {
    static constexpr const char *kModule = "file_line_match";
    if (!line || !pattern || flags < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    if (vlibc::IsCommentLine(line)) return 0;
    try {
        std::string text = line;
        std::string pat = pattern;
        if (flags & kFileLineUpper) {
            std::optional<std::string> upper_text = vlibc::Utf8Upper(line);
            std::optional<std::string> upper_pat = vlibc::Utf8Upper(pattern);
            if (!upper_text || !upper_pat) return 0;
            text = std::move(*upper_text);
            pat = std::move(*upper_pat);
        }
        std::string_view t = text;
        if (flags & kFileLineStart) return t.starts_with(pat) ? 1 : 0;
        if (flags & kFileLineEnd) {
            if (t.ends_with('\n')) t.remove_suffix(1);
            return t.ends_with(pat) ? 1 : 0;
        }
        return t.find(pat) != std::string_view::npos ? 1 : 0;
    } catch (const std::bad_alloc &) {
        // The working copies could not be made: no match, and the record says why.
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return 0;
    }
}

int VLIBCFileGetLine(const char *path, const char *pattern, char *buf, int size, int flags) {
    static constexpr const char *kModule = "file_get_line";
    if (!path || !pattern || !buf || size <= 0 || flags < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    UniqueFile in(std::fopen(path, "re"));
    if (!in) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    bool found = false;
    size_t need = 0;
    LineReader lines(in.get());
    while (lines.Next()) {
        if (VLIBCFileLineMatch(lines.data(), pattern, flags) != 1) continue;
        std::string_view line = lines.view();
        if (line.ends_with('\n')) line.remove_suffix(1);
        std::memset(buf, 0, static_cast<size_t>(size));
        need = line.size() + 1;
        if (need <= static_cast<size_t>(size)) std::memcpy(buf, line.data(), line.size());
        found = true;
        if (!(flags & kFileLineLast)) break;
    }
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    if (!found) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    if (need > static_cast<size_t>(size)) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    return static_cast<int>(need);
}

int VLIBCFileSetLine(const char *path, const char *pattern, const char *line, int flags) {
    static constexpr const char *kModule = "file_set_line";
    if (!path || !pattern || flags < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    UniqueFile in;
    FileOwner owner;
    if (const std::optional<int> done = OpenForEdit(kModule, path, line, &in, &owner)) return *done;
    const long target = FindLine(in.get(), pattern, flags);
    if (target == -2) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    if (target < 0) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    long index = 0;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view, FILE *out) {
        if (index++ != target) return LineAction::kKeep;
        if (!line) return LineAction::kDrop;
        return WriteLine(out, line) ? LineAction::kReplaced : LineAction::kWriteFailed;
    };
    rule.read_error = vlibc::kErrRead;
    if (int code = vlibc::RewriteLinesFrom(in.get(), path, owner, rule); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return 1;
}

int VLIBCFileAddLine(const char *path, const char *pattern, const char *line, int flags) {
    static constexpr const char *kModule = "file_add_line";
    if (!path || !line || flags < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (!pattern && (flags & kFileLineAfter)) {
        const int r = AppendInPlace(kModule, path, line);
        return r != 0 ? r : CreateWithLine(kModule, path, line);
    }
    UniqueFile in;
    FileOwner owner;
    if (const std::optional<int> done = OpenForEdit(kModule, path, line, &in, &owner)) return *done;
    // Index of the line the new one goes before (or after, with kFileLineAfter); without a
    // pattern it becomes the first line.
    long target = 0;
    if (pattern) {
        target = FindLine(in.get(), pattern, flags);
        if (target == -2) {
            VLIBC_SET_ERR(vlibc::kErrRead);
            return -1;
        }
        if (target < 0) {
            VLIBC_SET_ERR(vlibc::kErrNotFound);
            return 0;
        }
    }
    const bool after = pattern && (flags & kFileLineAfter);
    bool inserted = false;
    long index = 0;
    vlibc::LineRule rule;
    rule.line = [&](std::string_view old_line, FILE *out) {
        if (index++ != target) return LineAction::kKeep;
        inserted = true;
        bool ok = after || WriteLine(out, line);
        ok = ok && vlibc::WriteBytes(out, old_line);
        // After a last line without a line feed, the new line still starts a line.
        if (after)
            ok = ok && (old_line.back() == '\n' || std::fputc('\n', out) != EOF) && WriteLine(out, line);
        return ok ? LineAction::kReplaced : LineAction::kWriteFailed;
    };
    rule.at_end = [&](FILE *out, bool) {
        // An empty file: the line is all there is.
        return inserted || WriteLine(out, line) ? 0 : vlibc::kErrWrite;
    };
    rule.read_error = vlibc::kErrRead;
    if (int code = vlibc::RewriteLinesFrom(in.get(), path, owner, rule); code != 0) {
        VLIBC_SET_ERR(code);
        return -1;
    }
    return 1;
}
