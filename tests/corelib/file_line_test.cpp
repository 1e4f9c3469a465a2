/*
 * Tests the functions that match, read, replace, delete and insert single lines of a text file.
 * The matcher runs on plain strings; the other calls run on a file in the fixture's temporary
 * directory, and the tests then check the return value, the file's bytes and the directory's
 * contents. Results come in two parts, a return value and a separately stored error code, so the
 * file tables reset the code before each row. Most tests loop over a table, with a trace naming
 * the failing row.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "corelib/err.h"
#include "corelib/file_line.h"
#include "tests/support/file_fixture.h"

namespace {

using vos_test::FileContainsExactly;
using vos_test::Inode;

TEST(FileLineMatch, Table) {
    struct Case {
        const char *line;
        const char *pattern;
        int flags;
        int want;
    };
    // A comment sign counts only in the first column, so "  # mount" still matches. With
    // kFileLineUpper both sides are folded, which lets "mOUNT" find "Mount", and folding can
    // lengthen the text: ß becomes SS. The literal is split after \x9F because the following "e"
    // would otherwise be read as another hex digit.
    static const Case kCases[] = {
        {"mount /dev/md0\n", "md0", 0, 1},
        {"mount /dev/md0\n", "md1", 0, 0},
        {"mount /dev/md0\n", "mount", kFileLineStart, 1},
        {"mount /dev/md0\n", "dev", kFileLineStart, 0},
        {"mount /dev/md0\n", "md0", kFileLineEnd, 1},  // the end is the line feed
        {"mount /dev/md0", "md0", kFileLineEnd, 1},    // or the end of the text
        {"mount /dev/md0\n", "md0\n", 0, 1},           // compared with the line feed
        {"mount /dev/md0\n", "mount", kFileLineEnd, 0},
        {"mount /dev/md0\n", "mount", kFileLineStart | kFileLineEnd, 1},  // start wins
        {"mount /dev/md0\n", "md0", kFileLineStart | kFileLineEnd, 0},
        {"# mount /dev/md0\n", "md0", 0, 0},  // comments never match
        {"; mount\n", "mount", 0, 0},
        {"  # mount\n", "mount", 0, 1},
        {"Mount\n", "MOUNT", 0, 0},
        {"Mount\n", "mOUNT", kFileLineUpper, 1},
        {"Gr\xC3\xB6\xC3\x9F"
         "e=1\n",
         "GR\xC3\x96SSE", kFileLineUpper | kFileLineStart, 1},  // Größe -> GRÖSSE
        {"x\n", "", 0, 1},
        {"x\n", "y", kFileLineLast | kFileLineAfter, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.pattern + " / " + std::to_string(c.flags));
        EXPECT_EQ(VLIBCFileLineMatch(c.line, c.pattern, c.flags), c.want);
    }
    // Negative flags return 0 just like an ordinary mismatch, although "x" would match "x"; only
    // the error code tells the two apart.
    EXPECT_EQ(VLIBCFileLineMatch("x", "x", -1), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

class FileLineTest : public vos_test::TempDirTest {};

// Two alpha lines make first and last match differ, "sample" occurs only in the comment, and the
// missing final line feed exercises the end-of-file handling.
constexpr const char *kTab = "# sample\nalpha 1\nbeta 2\nalpha 3\ngamma 4";

#ifndef __SANITIZE_ADDRESS__
// AddressSanitizer's allocator reports a failed allocation instead of failing it, so this
// fault can only be staged in a plain build.
//
// The case-blind match works on upper-cased copies of the line. When they cannot be made,
// the matcher says "no match" and records out-of-memory; no exception leaves the library.
TEST(FileLineMatch, NoMemoryForTheWorkingCopiesIsNoMatchWithTheCode) {
    // The 64 MiB line is built before the limit is set, so only the matcher's own copies have to
    // fit into the 16 MiB of headroom, which they cannot.
    const std::string line(64u << 20, 'a');
    // The body runs in a child process, so the lowered address-space limit does not reach the
    // other tests. The first field of statm is the current size in pages, hence the multiplication
    // by the page size. Status 3 means the limit could not be set, 1 that the matcher gave the
    // wrong answer. With enough memory "A" would match the folded line and the child would exit
    // with 1.
    EXPECT_EXIT(
        {
            std::ifstream statm("/proc/self/statm");
            size_t pages = 0;
            statm >> pages;
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max =
                pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + (16u << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            VLIBCErrSetCode(0);
            const int rc = VLIBCFileLineMatch(line.c_str(), "A", kFileLineUpper);
            ::_exit(rc == 0 && VLIBCErrGet() == 0x0200 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif  // __SANITIZE_ADDRESS__

TEST_F(FileLineTest, GetLineCopiesTheMatchingLine) {
    const std::string path = Write("tab", kTab);
    struct Case {
        const char *name;
        const char *pattern;
        int size;
        int flags;
        int want;
        const char *want_line;
        int want_code;
    };
    // The return value counts the terminating null but not the line feed, which is dropped: "beta
    // 2" has 6 characters, so it returns 7, fits a size of 7 and fails with -1 at 6. No match is
    // 0, an error is -1.
    static const Case kCases[] = {
        {"first", "alpha", 16, 0, 8, "alpha 1", 0},
        {"last", "alpha", 16, kFileLineLast, 8, "alpha 3", 0},
        {"last line without line feed", "4", 16, kFileLineEnd, 8, "gamma 4", 0},
        {"exactly fits", "beta", 7, 0, 7, "beta 2", 0},
        {"too small", "beta", 6, 0, -1, nullptr, 0x0100},
        {"comment not matched", "sample", 16, 0, 0, nullptr, 0x2000},
        {"no match", "delta", 16, 0, 0, nullptr, 0x2000},
        {"zero size", "beta", 0, 0, -1, nullptr, 0x0D00},
        {"negative flags", "beta", 16, -2, -1, nullptr, 0x0D00},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        char buf[16] = "untouched";
        EXPECT_EQ(VLIBCFileGetLine(path.c_str(), c.pattern, buf, c.size, c.flags), c.want);
        if (c.want > 0) {
            EXPECT_STREQ(buf, c.want_line);
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.want_code);
        }
    }
    char buf[8];
    // A file that cannot be found is an error here, -1 with its own code, not a mismatch.
    EXPECT_EQ(VLIBCFileGetLine(Path("missing").c_str(), "x", buf, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
}

// One row for both the replace and the insert table. A null line asks for deletion, and a null
// pattern, used only by insert rows, selects the start or end of the file.
struct EditCase {
    const char *name;
    const char *content;  // null: no file
    const char *pattern;
    const char *line;
    int flags;
    int want;
    const char *want_content;  // null: no file
};

TEST_F(FileLineTest, SetLineReplacesOrDeletesOneLine) {
    // Only the touched line changes: replacing "gamma 4" adds a line feed, while edits further up
    // leave the unterminated last line as it was. A missing file is created when there is a line
    // to write, but a deletion leaves it missing and returns 0.
    static const EditCase kCases[] = {
        {"first match replaced", kTab, "alpha", "ALPHA", 0, 1, "# sample\nALPHA\nbeta 2\nalpha 3\ngamma 4"},
        {"last match replaced", kTab, "alpha", "ALPHA", kFileLineLast, 1,
         "# sample\nalpha 1\nbeta 2\nALPHA\ngamma 4"},
        {"last line replaced gets a line feed", kTab, "gamma", "G", 0, 1,
         "# sample\nalpha 1\nbeta 2\nalpha 3\nG\n"},
        {"deleted", kTab, "beta", nullptr, 0, 1, "# sample\nalpha 1\nalpha 3\ngamma 4"},
        {"no match", kTab, "delta", "D", 0, 0, kTab},
        {"comment not matched", kTab, "sample", "S", 0, 0, kTab},
        {"missing file created", nullptr, "x", "new line", 0, 1, "new line\n"},
        {"nothing to delete in a missing file", nullptr, "x", nullptr, 0, 0, nullptr},
    };
    for (const EditCase &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        // Removing the previous row's file first is what makes null content mean a missing file.
        const std::string path = Path("tab");
        ::unlink(path.c_str());
        if (c.content) Write("tab", c.content);
        EXPECT_EQ(VLIBCFileSetLine(path.c_str(), c.pattern, c.line, c.flags), c.want);
        if (c.want == 0) {
            EXPECT_EQ(VLIBCErrGet(), 0x2000);
        }
        if (c.want_content) {
            EXPECT_TRUE(FileContainsExactly(path, c.want_content));
        } else {
            EXPECT_FALSE(vos_test::PathExists(path));
        }
        // An exact listing also catches any extra file left beside the target.
        EXPECT_TRUE(vos_test::DirHoldsExactly(
            dir(), c.want_content ? std::vector<std::string>{"tab"} : std::vector<std::string>{}));
    }
}

TEST_F(FileLineTest, AddLineInsertsAtThePosition) {
    // Adding after an unterminated last line must end that line first, otherwise "gamma 4" and
    // "new" would run together. Without a pattern the line goes to the very top, above the
    // comment, or with kFileLineAfter to the end. An unmatched pattern leaves an existing file
    // alone, yet a missing file is created even though "x" matches nothing.
    static const EditCase kCases[] = {
        {"before the first match", kTab, "alpha", "new", 0, 1,
         "# sample\nnew\nalpha 1\nbeta 2\nalpha 3\ngamma 4"},
        {"after the last match", kTab, "alpha", "new", kFileLineLast | kFileLineAfter, 1,
         "# sample\nalpha 1\nbeta 2\nalpha 3\nnew\ngamma 4"},
        {"after a last line without line feed", kTab, "gamma", "new", kFileLineAfter, 1,
         "# sample\nalpha 1\nbeta 2\nalpha 3\ngamma 4\nnew\n"},
        {"no pattern: first line", kTab, nullptr, "new", 0, 1,
         "new\n# sample\nalpha 1\nbeta 2\nalpha 3\ngamma 4"},
        {"no pattern, after: appended", kTab, nullptr, "new", kFileLineAfter, 1,
         "# sample\nalpha 1\nbeta 2\nalpha 3\ngamma 4\nnew\n"},
        {"no pattern, after, file ends with line feed", "a\n", nullptr, "new", kFileLineAfter, 1, "a\nnew\n"},
        {"no pattern into an empty file", "", nullptr, "new", 0, 1, "new\n"},
        {"no match", kTab, "delta", "new", 0, 0, kTab},
        {"missing file created", nullptr, "x", "new", 0, 1, "new\n"},
        {"missing file created by an append", nullptr, nullptr, "new", kFileLineAfter, 1, "new\n"},
    };
    for (const EditCase &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        const std::string path = Path("tab");
        ::unlink(path.c_str());
        if (c.content) Write("tab", c.content);
        EXPECT_EQ(VLIBCFileAddLine(path.c_str(), c.pattern, c.line, c.flags), c.want);
        if (c.want == 0) {
            EXPECT_EQ(VLIBCErrGet(), 0x2000);
        }
        // Every row here expects a file to exist afterwards, so want_content is never null and
        // needs no branch.
        EXPECT_TRUE(FileContainsExactly(path, c.want_content));
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"tab"}));
    }
}

TEST_F(FileLineTest, AppendKeepsTheFileAndRejectsBadArguments) {
    const std::string path = Write("tab", "a\n");
    const ino_t before = Inode(path);
    EXPECT_EQ(VLIBCFileAddLine(path.c_str(), nullptr, "b", kFileLineAfter), 1);
    // An unchanged inode shows that the append wrote into the existing file instead of putting a
    // new one in its place.
    EXPECT_EQ(Inode(path), before);
    // A null line means deletion only when setting a line; adding needs a text.
    EXPECT_EQ(VLIBCFileAddLine(path.c_str(), "a", nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileAddLine(path.c_str(), "a", "x", -1), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    // Setting a line needs a pattern, unlike adding, where null picks a position.
    EXPECT_EQ(VLIBCFileSetLine(path.c_str(), nullptr, "x", 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    // The content holds just the one successful append, so the rejected calls wrote nothing.
    EXPECT_TRUE(FileContainsExactly(path, "a\nb\n"));
}

}  // namespace
