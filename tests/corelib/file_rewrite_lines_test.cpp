/*
 * Runs vlibc::RewriteLines() and vlibc::RewriteLinesFrom() on small files and compares the
 * returned code, the resulting text and the directory listing with a table. A LineRule carries two
 * callbacks: one sees a line and keeps, drops or replaces it, the other runs at the end and may
 * append text or refuse the whole rewrite. A callback that replaces a line writes the new text to
 * the output stream itself, and its LineAction tells the rewriter what to do with the old one.
 * When a callback reports a failure, the target must keep its old text.
 */
#include "corelib/file_rewrite_lines.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "tests/support/file_fixture.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using vlibc::LineAction;
using vos_test::PathExists;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Line rules of the table: what the writers of the library do, in small.
LineAction KeepAll(std::string_view, FILE *) { return LineAction::kKeep; }
// The emptiness test has to come first, because l[0] on an empty view is undefined.
LineAction DropComments(std::string_view l, FILE *) {
    return !l.empty() && l[0] == '#' ? LineAction::kDrop : LineAction::kKeep;
}
// "k=..." becomes "k=new\n" (so a last line without a line feed gets one).
LineAction ReplaceK(std::string_view l, FILE *out) {
    // substr() cuts the count to what is there, so a line shorter than two characters compares
    // unequal and does not throw. The text written carries its own line feed, since that of the
    // replaced line is not copied.
    if (l.substr(0, 2) != "k=") return LineAction::kKeep;
    return std::fputs("k=new\n", out) == EOF ? LineAction::kWriteFailed : LineAction::kReplaced;
}
// Two lines in place of "k=...".
LineAction SplitK(std::string_view l, FILE *out) {
    if (l.substr(0, 2) != "k=") return LineAction::kKeep;
    return std::fputs("k1=a\nk2=b\n", out) == EOF ? LineAction::kWriteFailed : LineAction::kReplaced;
}
// Reports a failed write without writing anything, which makes the error path reachable on a
// healthy disk. The line before "k=" has been handled by then, yet the target must stay whole.
LineAction FailOnK(std::string_view l, FILE *) {
    return l.substr(0, 2) == "k=" ? LineAction::kWriteFailed : LineAction::kKeep;
}

// End rules: append "z=1" on a line of its own, or refuse.
int AppendZ(FILE *out, bool ends_with_newline) {
    // The flag follows the last line read, not the output. After "a\n#c" with the comment dropped,
    // the output ends in a line feed but the flag is false, so another one is added and the result
    // is "a\n\nz=1\n". After a replaced last line it is true, and for an empty file too, so
    // nothing is added there.
    if (!ends_with_newline && std::fputc('\n', out) == EOF) return vlibc::kErrWrite;
    return std::fputs("z=1\n", out) == EOF ? vlibc::kErrWrite : 0;
}
// Refuses after the lines have been processed: the code must come back from RewriteLines() and
// "k=1" must survive although ReplaceK had already written "k=new". Dropped does the same with
// kRewriteDropped.
int Refuse(FILE *, bool) { return vlibc::kErrNotFound; }
int Dropped(FILE *, bool) { return vlibc::kRewriteDropped; }

// Passed as the creation rule, it allows a missing file to be made; with a null rule the same case
// ends in kErrOpen and no file appears.
vlibc::FileOwner Create0600() { return vlibc::FileOwner::New(0600); }

struct Case {
    const char *name;
    const char *before;                            // null: no file
    LineAction (*line)(std::string_view, FILE *);  // null: none (every line kept)
    int (*at_end)(FILE *, bool);                   // null: none
    vlibc::NewFileOwner create;
    int code;
    const char *after;  // null: no file
};

// clang-format off
const Case kCases[] = {
    {"keep everything",            "a\nb\n",         KeepAll,      nullptr, nullptr,    0,                   "a\nb\n"},
    {"keep a last line as it is",  "a\nb",           KeepAll,      nullptr, nullptr,    0,                   "a\nb"},
    {"no line rule: a copy",       "a\n\nb",         nullptr,      nullptr, nullptr,    0,                   "a\n\nb"},
    {"drop comment lines",         "#x\na\n#y\nb",   DropComments, nullptr, nullptr,    0,                   "a\nb"},
    {"replace a line",             "a\nk=1\nb\n",    ReplaceK,     nullptr, nullptr,    0,                   "a\nk=new\nb\n"},
    {"replace by two lines",       "k=1\nb\n",       SplitK,       nullptr, nullptr,    0,                   "k1=a\nk2=b\nb\n"},
    {"append after a line feed",   "a\n",            KeepAll,      AppendZ, nullptr,    0,                   "a\nz=1\n"},
    {"append after no line feed",  "a",              KeepAll,      AppendZ, nullptr,    0,                   "a\nz=1\n"},
    {"append after a replacement", "a\nk=1",         ReplaceK,     AppendZ, nullptr,    0,                   "a\nk=new\nz=1\n"},
    {"append after a dropped end", "a\n#c",          DropComments, AppendZ, nullptr,    0,                   "a\n\nz=1\n"},
    {"append to an empty file",    "",               KeepAll,      AppendZ, nullptr,    0,                   "z=1\n"},
    {"end refuses",                "a\nk=1\n",       ReplaceK,     Refuse,  nullptr,    vlibc::kErrNotFound, "a\nk=1\n"},
    {"end drops",                  "a\nk=1\n",       ReplaceK,     Dropped, nullptr,    vlibc::kRewriteDropped, "a\nk=1\n"},
    {"rule write fails",           "a\nk=1\nb\n",    FailOnK,      AppendZ, nullptr,    vlibc::kErrWrite,    "a\nk=1\nb\n"},
    {"missing file, created",      nullptr,          KeepAll,      AppendZ, Create0600, 0,                   "z=1\n"},
    {"missing file, not created",  nullptr,          KeepAll,      AppendZ, nullptr,    vlibc::kErrOpen,     nullptr},
};
// clang-format on

TEST(RewriteLines, EachRuleGivesExactlyItsFile) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::string path = dir.Join("f.conf");
        if (c.before) {
            ASSERT_TRUE(WriteTextFile(path, c.before));
        }
        vlibc::LineRule rule;
        // A null entry leaves the member as LineRule sets it up, so the table also covers a rule
        // with no callback given.
        if (c.line) rule.line = c.line;
        if (c.at_end) rule.at_end = c.at_end;
        EXPECT_EQ(vlibc::RewriteLines(path.c_str(), rule, c.create), c.code);
        if (c.after) {
            EXPECT_EQ(ReadTextFile(path), c.after);
        } else {
            EXPECT_FALSE(PathExists(path));
        }
        // Whatever happened, no temporary file is left beside the target.
        EXPECT_TRUE(vos_test::DirHoldsExactly(
            dir.path(), c.after ? std::vector<std::string>{"f.conf"} : std::vector<std::string>{}));
    }
}

// A read failure returns the caller's code and leaves the target alone; a stream read
// from its current position copies only what is left.
TEST(RewriteLines, FromAnOpenStream) {
    struct FromCase {
        const char *name;
        bool read_a_directory;  // reading fails (EISDIR)
        int read_error;
        int code;
        const char *after;
    };
    const FromCase cases[] = {
        {"read error, default code", true, vlibc::kErrRead, vlibc::kErrRead, "old\n"},
        {"read error, caller's code", true, vlibc::kErrWrite, vlibc::kErrWrite, "old\n"},
        {"the rest of the stream", false, vlibc::kErrRead, 0, "b\nc\n"},
    };
    for (const FromCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        const std::string path = dir.Join("f.conf");
        ASSERT_TRUE(WriteTextFile(path, "old\n"));
        ASSERT_TRUE(WriteTextFile(dir.Join("src"), "a\nb\nc\n"));
        ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0755), 0);
        // Opening a directory for reading succeeds and only the first read fails, so the error
        // arises inside RewriteLinesFrom() and not here.
        vlibc::UniqueFile in(std::fopen(dir.Join(c.read_a_directory ? "sub" : "src").c_str(), "re"));
        ASSERT_TRUE(in);
        if (!c.read_a_directory) {
            // stdio normally has the whole short file in its buffer after this call, so the rest,
            // "b\nc\n", must be taken through the stream; reading its descriptor directly would
            // miss it.
            char first[8];
            ASSERT_NE(std::fgets(first, sizeof first, in.get()), nullptr);  // "a\n" is already read
        }
        vlibc::LineRule rule;
        rule.line = KeepAll;
        rule.read_error = c.read_error;
        vlibc::FileRewrite rw;
        EXPECT_EQ(vlibc::RewriteLinesFrom(in.get(), path, vlibc::FileOwner::New(0644), rule, &rw), c.code);
        // rw is still in scope here, so the new text must be in place when the call returns and
        // cannot be left to the destructor.
        EXPECT_EQ(ReadTextFile(path), c.after);
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir.path(), {"f.conf", "src", "sub"}));
    }
}

}  // namespace
