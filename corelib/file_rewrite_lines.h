// The line-by-line rewrite of a text file: every writer that edits a file line by line
// (keys, sections, single lines) is one LineRule run through RewriteLines().
//
// RewriteLines starts the rewrite (file_rewrite.h), reads the old file line by line and
// asks the rule what becomes of each line: kept as it is, dropped, or replaced by whatever
// the rule writes in its place. After the last line the rule may append (or refuse the
// result), and the new file is committed. The caller records the returned code under its
// own module name.
//
// Example, a filter that drops comment lines and appends one line:
//   vlibc::LineRule rule;
//   rule.line = [](std::string_view l, FILE *) {
//       return vlibc::IsCommentLine(l) ? vlibc::LineAction::kDrop : vlibc::LineAction::kKeep;
//   };
//   rule.at_end = [](FILE *out, bool) { return std::fputs("x=1\n", out) == EOF ? vlibc::kErrWrite : 0; };
//   "# c\na=1" -> "a=1x=1\n" (a last line without its line feed is copied as it is)
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "corelib/err.h"
#include "corelib/file_rewrite.h"

namespace vlibc {

// What becomes of one line of the old file.
enum class LineAction {
    kKeep,         // copied as it is
    kDrop,         // left out
    kReplaced,     // the rule has written what stands in its place (possibly nothing, or
                   // several lines) into the new file
    kWriteFailed,  // the rule's own write into the new file failed
};

// Returned by `at_end` to drop the rewrite without a code for the caller to record (the
// rule has logged or reported why); RewriteLines then returns it as it is.
inline constexpr int kRewriteDropped = -1;

struct LineRule {
    // Called for every line of the old file in order, with the line's bytes including its
    // line feed (the last line may have none) and the new file's stream. Empty: every line
    // is kept (a copy of the old file).
    std::function<LineAction(std::string_view line, FILE *out)> line;
    // Called once after the last line (also when there was no old file), before the
    // commit. `ends_with_newline`: the last line read ended with a line feed, or was
    // replaced (a replacement is taken to end its line); true when there was no line.
    // Returns 0 to commit, or a code to return instead: the rewrite is then dropped and
    // the file keeps its contents. May be empty (commit at once).
    std::function<int(FILE *out, bool ends_with_newline)> at_end;
    // Returned when reading the old file fails; writers differ in what they report.
    int read_error = kErrRead;
};

// Rewrites `path` by `rule`, starting as StartRewrite() does (with `create` when a missing
// file is to be made). Returns 0 when the new file was committed; otherwise, with the file
// untouched: the start's code (kErrOpen, kErrStat), kErrWrite when copying a kept line or
// a rule's write failed, rule.read_error, the code `at_end` returned, or Commit()'s code
// (kErrWrite, kErrRename). `rw` (optional) is the rewrite to use, for a caller that wants
// its temp_path() or failed_step() afterwards.
[[nodiscard]] int RewriteLines(const char *path, const LineRule &rule, NewFileOwner create = nullptr,
                               FileRewrite *rw = nullptr);

// The same for a caller that has opened the old file itself (`in`, read from its current
// position) and knows the owner the new file gets: begins the rewrite with Begin(path,
// owner), whose failure returns kErrOpen.
[[nodiscard]] int RewriteLinesFrom(FILE *in, const std::string &path, const FileOwner &owner,
                                   const LineRule &rule, FileRewrite *rw = nullptr);

}  // namespace vlibc
