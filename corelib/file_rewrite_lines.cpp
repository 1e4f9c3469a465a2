/*
 * Passes an old file's lines through a caller's rule into a pending rewrite, then commits it. The
 * two entry points differ in who opens the input and how the rewrite begins; CopyByRule does the
 * rest. A failure on the way returns before the commit.
 */
#include "corelib/file_rewrite_lines.h"

#include "corelib/fd.h"
#include "corelib/file_text.h"

namespace vlibc {

namespace {

// The part after the start: lines, end, commit. `in` may be null (no old file).
int CopyByRule(FILE *in, FileRewrite *rw, const LineRule &rule) {
    bool ends_with_newline = true;
    if (in) {
        LineReader lines(in);
        while (lines.Next()) {
            const std::string_view line = lines.view();
            ends_with_newline = lines.ends_with_newline();
            // Calling an empty std::function throws, so it is tested first.
            switch (rule.line ? rule.line(line, rw->out()) : LineAction::kKeep) {
                case LineAction::kKeep:
                    if (!WriteBytes(rw->out(), line)) return kErrWrite;
                    break;
                case LineAction::kDrop:
                    break;
                case LineAction::kReplaced:
                    ends_with_newline = true;
                    break;
                case LineAction::kWriteFailed:
                    return kErrWrite;
            }
        }
        // Next() also ends the loop on a read error; without this check a shortened copy could
        // reach at_end and be committed.
        if (lines.error()) return rule.read_error;
    }
    if (rule.at_end) {
        if (const int code = rule.at_end(rw->out(), ends_with_newline); code != 0) return code;
    }
    return rw->Commit();
}

}  // namespace

int RewriteLines(const char *path, const LineRule &rule, NewFileOwner create, FileRewrite *rw) {
    FileRewrite local;
    if (!rw) rw = &local;
    // Held here so that the old file stays open until CopyByRule is done.
    UniqueFile in;
    if (const int code = StartRewrite(path, &in, rw, create); code != 0) return code;
    return CopyByRule(in.get(), rw, rule);
}

int RewriteLinesFrom(FILE *in, const std::string &path, const FileOwner &owner, const LineRule &rule,
                     FileRewrite *rw) {
    FileRewrite local;
    if (!rw) rw = &local;
    if (const int code = rw->Begin(path, owner); code != 0) return code;
    // `in` is not closed here; that stays with the caller.
    return CopyByRule(in, rw, rule);
}

}  // namespace vlibc
