/*
 * Tests the functions for files of key=value lines: reading one key or many, setting, removing and
 * comparing, and the rule for which key a line carries. Most tests walk a table, writing a small
 * file into a temporary directory for each row and then checking the result, the error code and
 * the exact contents. Inode numbers show whether a file was replaced or left alone, and directory
 * listings show that no temporary file stays behind. Faults are injected through RunWithFault,
 * which hands back the call's result and error code.
 */
#include "corelib/file_kv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "corelib/err.h"
#include "tests/support/file_fixture.h"

namespace {

using vos_test::FileContainsExactly;

// The temporary directory and the helpers Write, Path and dir come from the base class.
class FileKvTest : public vos_test::TempDirTest {};

// One read and its outcome. A positive want is the value's length plus one for the terminator, so
// "4" gives 2; 0 means that the key has no value, and -1 is a failure.
struct GetCase {
    const char *name;
    const char *content;
    const char *key;
    int size;  // 0: size query with a null buffer
    int flags;
    int want;
    const char *want_value;  // checked when want > 0
    int want_code;           // checked when want <= 0
};

// Without flags the first line with the key decides, with flag 1 the last, and in both cases a
// deciding line with nothing after '=' makes the key count as missing. Blanks alone or a pair of
// quotes are a value, though an empty one: the result is then 1, not 0. Trimming takes blanks and
// one pair of quotes, so ""v"" gives "v" with its inner quotes.
TEST_F(FileKvTest, GetKeyValueReadsTheDecidingLine) {
    static const GetCase kCases[] = {
        {"quoted value", "majorversion=\"4\"\n", "majorversion", 5, 0, 2, "4", 0},
        {"size query", "majorversion=\"4\"\n", "majorversion", 0, 0, 2, nullptr, 0},
        {"value exactly fills the buffer", "k=0123456789abcdef\n", "k", 17, 0, 17, "0123456789abcdef", 0},
        {"value one byte too long", "k=0123456789abcdef\n", "k", 16, 0, -1, nullptr, 0x0100},
        {"missing key", "a=1\nb=2\n", "k", 8, 0, 0, nullptr, 0x2000},
        {"nothing after =", "k=\n", "k", 8, 0, 0, nullptr, 0x2000},
        {"no = at all", "k\n", "k", 8, 0, 0, nullptr, 0x2000},
        {"only blanks after =", "k=  \t\n", "k", 8, 0, 1, "", 0},
        {"two quotes", "k=\"\"\n", "k", 8, 0, 1, "", 0},
        {"blanks and quotes trimmed once", "  k  =  \"\"v\"\"  \n", "k", 16, 0, 4, "\"v\"", 0},
        {"inner = belongs to the value", "k = a=b \n", "k", 8, 0, 4, "a=b", 0},
        {"comment line", "#k=1\n;k=2\n", "k", 8, 0, 0, nullptr, 0x2000},
        {"indented # is a key", "  #k=1\n", "#k", 8, 0, 2, "1", 0},
        {"keys are case-sensitive", "KEY=1\n", "key", 8, 0, 0, nullptr, 0x2000},
        {"first of duplicates", "k=a\nk=bb\n", "k", 8, 0, 2, "a", 0},
        {"last of duplicates", "k=a\nk=bb\n", "k", 8, 1, 3, "bb", 0},
        {"last has no value", "k=a\nk=\n", "k", 8, 1, 0, nullptr, 0x2000},
        {"a later value after an empty line wins", "k=\nk=b\n", "k", 8, 1, 2, "b", 0},
        {"first match without value stops", "k=\nk=b\n", "k", 8, 0, 0, nullptr, 0x2000},
        {"last line without line feed", "a=1\nk=v", "k", 8, 0, 2, "v", 0},
        {"carriage return trimmed", "k=v\r\n", "k", 8, 0, 2, "v", 0},
        {"leading = pieces skipped", "==k=v\n", "k", 8, 0, 2, "v", 0},
        {"other flag bits ignored", "k=a\nk=bb\n", "k", 8, 0x100, 2, "a", 0},
    };
    for (const GetCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("conf", c.content);
        char buf[32];
        // A non-zero fill, so that a missing terminator is not hidden by a zero byte that was
        // already there.
        std::memset(buf, 'X', sizeof buf);
        VLIBCErrSetCode(0);
        // A row with size 0 passes a null buffer, which asks only for the size needed.
        const int r = VLIBCFileGetKeyValue(path.c_str(), c.key, c.size ? buf : nullptr, c.size, c.flags);
        EXPECT_EQ(r, c.want);
        // The size query has no want_value, since buf was not given to the call.
        if (c.want > 0 && c.want_value) {
            EXPECT_STREQ(buf, c.want_value);
        }
        // A result of 0 also leaves a code, 0x2000, so both 0 and -1 are checked against the error
        // record.
        if (c.want <= 0) {
            EXPECT_EQ(VLIBCErrGet(), c.want_code);
            EXPECT_STREQ(VLIBCErrGetFile(), "file_get_key_value");
        }
    }
}

TEST_F(FileKvTest, GetKeyValueHasNoLineLengthLimit) {
    // The value's 100,000 characters and the terminator give 100001. The 70,000 characters of
    // padding make the line before it long as well, so skipping a long line is tested along with
    // reading one.
    const std::string value(100000, 'v');
    const std::string path = Write("conf", "pad=" + std::string(70000, 'p') + "\nk=" + value + "\n");
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0), 100001);
    std::string buf(100001, '\0');
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf.data(), 100001, 0), 100001);
    // Compared as a C string, because buf is one byte longer than value: its last byte is the
    // terminator.
    EXPECT_EQ(buf.c_str(), value);
}

// A null buffer is wrong only together with a size; with size 0 it is the size query tested above.
TEST_F(FileKvTest, GetKeyValueRejectsBadArguments) {
    const std::string path = Write("conf", "k=v\n");
    char buf[8];
    struct Case {
        const char *name;
        const char *path;
        const char *key;
        char *buf;
        int size;
        int flags;
        int code;
    };
    const Case kCases[] = {
        {"no path", nullptr, "k", buf, 8, 0, 0x0D00},
        {"no key", path.c_str(), nullptr, buf, 8, 0, 0x0D00},
        {"negative flags", path.c_str(), "k", buf, 8, -1, 0x0D00},
        {"no buffer with a size", path.c_str(), "k", nullptr, 8, 0, 0x0D00},
        {"negative size", path.c_str(), "k", buf, -1, 0, 0x0D00},
        {"missing file", "/nonexistent/conf", "k", buf, 8, 0, 0x0900},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

// With reads failing, both readers must return -1 with 0x0A00. A result of 0 would look like a
// readable file without the key, and a caller could then fall back to a default by mistake.
TEST_F(FileKvTest, AReadErrorIsAFailureNotAMissingKey) {
    const std::string path = Write("conf", "k=v\n");
    const vos_test::ChildOutcome get = vos_test::RunWithFault(vos_test::Fault::kRead, [&] {
        char buf[8];
        return VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, 0);
    });
    // Checked first, because result and code say something about the reader only if the call was
    // run.
    ASSERT_TRUE(get.ran);
    EXPECT_EQ(get.result, -1);
    EXPECT_EQ(get.code, 0x0A00);
    const vos_test::ChildOutcome keys = vos_test::RunWithFault(vos_test::Fault::kRead, [&] {
        VLIBSzHash *h = VLIBCSzHashAlloc(0);
        const int r = VLIBCFileGetKeys(path.c_str(), nullptr, &h, "=");
        VLIBCSzHashFree(h);
        return r;
    });
    ASSERT_TRUE(keys.ran);
    EXPECT_EQ(keys.result, -1);
    EXPECT_EQ(keys.code, 0x0A00);
}

TEST_F(FileKvTest, TooSmallBufferKeepsAnEarlierFittingValue) {
    // The flag makes the reader go on after the first match: "a" fits and is copied, then "longer"
    // needs 7 bytes where buf has 4. The call fails with 0x0100, yet the buffer still holds the
    // earlier value.
    const std::string path = Write("conf", "k=a\nk=longer\n");
    char buf[4] = "---";
    EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), "k", buf, sizeof buf, kFileKeyValueLast), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0100);
    EXPECT_STREQ(buf, "a");
}

// One write and the file expected after it. A null format means the default, which gives key=value
// and a line feed.
struct SetCase {
    const char *name;
    const char *content;  // null: the file does not exist
    const char *key;
    const char *value;
    const char *format;
    const char *want;
};

// The first line with the key is rewritten where it stands and later ones are dropped; only
// without a match is a line appended. What stands before '=' is kept and what follows it is
// replaced, so "  k = old" becomes "  k =new". A percent sign in the value is plain text: "100%s"
// put through "%s=%s%%\n" gives "k=100%s%".
TEST_F(FileKvTest, SetKeyValueRewritesOrAppends) {
    static const SetCase kCases[] = {
        {"first line rewritten, later ones dropped", "a=1\nk=x\nb=2\nk=y\n", "k", "z", nullptr,
         "a=1\nk=z\nb=2\n"},
        {"key keeps its spacing", "  k = old\n", "k", "new", nullptr, "  k =new\n"},
        {"quoted format", "k=old\n", "k", "a b", "%s=\"%s\"\n", "k=\"a b\"\n"},
        {"appended after a last line without line feed", "a=1", "k", "v", nullptr, "a=1\nk=v\n"},
        {"empty file gets no leading line feed", "", "k", "v", nullptr, "k=v\n"},
        {"comments are not matched", "#k=1\n  ;x\n", "k", "v", nullptr, "#k=1\n  ;x\nk=v\n"},
        {"empty value", "k=1\n", "k", "", nullptr, "k=\n"},
        {"last line without line feed rewritten", "a=1\nk=x", "k", "v", nullptr, "a=1\nk=v\n"},
        {"line without = gets a value", "k\nb=2\n", "k", "v", nullptr, "k=v\nb=2\n"},
        {"leading = pieces stay before the key", "==k=old=x\n", "k", "v", nullptr, "==k=v\n"},
        {"carriage return line without =", "k\r\n", "k", "v", nullptr, "k=v\n"},
        {"missing file created with one line", nullptr, "k", "v", nullptr, "k=v\n"},
        {"percent signs in values stay", "k=1\n", "k", "100%s", "%s=%s%%\n", "k=100%s%\n"},
    };
    for (const SetCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("conf");
        // The rows share one file name, so a row without content must first delete what the row
        // before left.
        if (c.content) {
            Write("conf", c.content);
        } else {
            ::unlink(path.c_str());
        }
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
        EXPECT_TRUE(FileContainsExactly(path, c.want));
        // A temporary file that was neither renamed nor removed would show up here.
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"conf"}));
    }
}

// A set that would write the file back byte for byte leaves it alone (same inode, same
// modification time); every other set rewrites it, with the results above.
TEST_F(FileKvTest, SetKeyValueLeavesAFileAloneThatWouldNotChange) {
    struct Case {
        const char *name;
        const char *content;
        const char *key;
        const char *value;
        const char *format;
        const char *want;  // null: left alone
    };
    static const Case kCases[] = {
        {"value in place, quoted", "a=1\nk=\"v\"\nb=2\n", "k", "v", "%s=\"%s\"\n", nullptr},
        {"value in place, plain", "k=v\n", "k", "v", nullptr, nullptr},
        {"comment carrying the key does not count", "#k=x\nk=v\n", "k", "v", nullptr, nullptr},
        {"key spacing kept as it is", "  k =v\n", "k", "v", nullptr, nullptr},
        {"same value, other quoting", "k=v\n", "k", "v", "%s=\"%s\"\n", "k=\"v\"\n"},
        {"same value, other spacing", "k = v\n", "k", "v", nullptr, "k =v\n"},
        {"same value, no line feed", "a=1\nk=v", "k", "v", nullptr, "a=1\nk=v\n"},
        {"same value twice", "k=v\nk=v\n", "k", "v", nullptr, "k=v\n"},
        {"other value", "k=w\n", "k", "v", nullptr, "k=v\n"},
        {"key missing", "a=1\n", "k", "v", nullptr, "a=1\nk=v\n"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("conf");
        Write("conf", c.content);
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        // A rewrite within the same clock tick would keep the time: make an old one.
        const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
        // The result is 1 whether or not the file is written, so only the inode and the time can
        // tell the two cases apart.
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1);
        struct stat after;
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        // A null want asks for the same bytes, the same inode and the old time. In the other rows
        // a new inode shows that the file was replaced by a new one and not overwritten in place.
        if (c.want == nullptr) {
            EXPECT_TRUE(FileContainsExactly(path, c.content));
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
        } else {
            EXPECT_TRUE(FileContainsExactly(path, c.want));
            EXPECT_NE(after.st_ino, before.st_ino);
        }
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"conf"}));
    }
}

// A set reads the file once: the check whether it already holds the value and the rewrite
// work from the same reading. A pipe at the path shows it: it gives its contents to the
// first reader only; a second opening for reading (served here by the writer, which then
// closes at once) would read nothing, and the rewrite would lose the line "a=1".
TEST_F(FileKvTest, SetKeyValueReadsTheFileOnce) {
    for (const char *value : {"1", "2"}) {  // in place (the pipe stays), then changed
        SCOPED_TRACE(value);
        const std::string path = Path("pipe");
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        // Tells the writer thread that the set has returned. Until then the thread keeps opening
        // the pipe for writing, so that a second reader would meet an end of file and not wait
        // forever.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int fd = ::open(path.c_str(), O_WRONLY);  // waits for the set to open it
            if (fd < 0) return;
            const char text[] = "a=1\nk=1\n";
            // The terminator is left out, since it is not part of the file's text.
            EXPECT_EQ(::write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
            ::close(fd);
            while (!stop) {  // a reader that opens the pipe again finds it empty
                // Without O_NONBLOCK this open would wait for a reader; with it the open fails at
                // once when there is none, and the loop gets to look at stop again.
                const int again = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (again >= 0) ::close(again);
                ::usleep(1000);
            }
        });
        const int r = VLIBCFileSetKeyValue(path.c_str(), "k", value, nullptr);
        // Must come before the join, because the thread leaves its loop only when it sees stop.
        stop = true;
        writer.join();
        EXPECT_EQ(r, 1);
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        if (std::strcmp(value, "1") == 0) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            // The changed value puts a regular file in the pipe's place. Its line "a=1" can only
            // have come from the one reading that got the pipe's contents.
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(FileContainsExactly(path, "a=1\nk=2\n"));
        }
    }
}

// Files past the size read into memory take the path that reads them twice; the result is
// the same: set in place, or rewritten.
TEST_F(FileKvTest, SetKeyValueOnALargeFile) {
    std::string big;
    // A line has 14 fixed bytes and 1 to 5 digits, which makes 1,128,890 bytes in all. That is not
    // far above the 1,048,576 asserted below, so a smaller count could miss the limit.
    for (int i = 0; i < 60000; ++i) big.append("filler_key_").append(std::to_string(i)).append("=x\n");
    ASSERT_GT(big.size(), 1u << 20);
    const std::string path = Write("big", big + "k=v\n");
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr), 1);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The value was already there, so the inode is unchanged. The two sets that follow cover a
    // changed value and then an appended key, each with all filler lines kept.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "k", "w", nullptr), 1);
    EXPECT_TRUE(FileContainsExactly(path, big + "k=w\n"));
    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "n", "1", nullptr), 1);
    EXPECT_TRUE(FileContainsExactly(path, big + "k=w\nn=1\n"));
}

TEST_F(FileKvTest, SetKeyValueCreatesWithTheCreationMask) {
    // Under the mask 027 a creation mode of 0666 becomes 0640, the mode expected below. The old
    // mask is put back before the first assertion, so a failing one cannot leave it changed for
    // later tests.
    const mode_t old = ::umask(027);
    const std::string path = Path("new.conf");
    const int r = VLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr);
    ::umask(old);
    ASSERT_EQ(r, 1);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Bad keys and values give 0x0D00, unusable formats 0x4000, and a directory as the target 0x0900.
// Text that would break the line structure is refused: the value "v\nrunsnmpd=yes" would otherwise
// add a line that sets a second key.
TEST_F(FileKvTest, SetKeyValueRefusesAndLeavesTheFileAlone) {
    ASSERT_EQ(::mkdir(Path("adir").c_str(), 0755), 0);
    struct Case {
        const char *name;
        const char *file;
        const char *key;
        const char *value;
        const char *format;
        int code;
    };
    static const Case kCases[] = {
        {"no value", "conf", "k", nullptr, nullptr, 0x0D00},
        {"no key", "conf", nullptr, "v", nullptr, 0x0D00},
        {"format without line feed", "conf", "k", "v", "%s=%s", 0x4000},
        {"format without =", "conf", "k", "v", "%s %s\n", 0x4000},
        {"format with another conversion", "conf", "k", "v", "%s=%s%d\n", 0x4000},
        {"line feed in the value", "conf", "k", "v\nrunsnmpd=yes", nullptr, 0x0D00},
        {"line feed in the key", "conf", "k\nx", "v", nullptr, 0x0D00},
        {"= in the key", "conf", "a=b", "v", nullptr, 0x0D00},
        {"flags in the format", "conf", "k", "v", "%s=%%s\n%.1s", 0x4000},
        {"directory", "adir", "k", "v", nullptr, 0x0900},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        // Written for the directory row as well, where conf is not the target but must still be
        // unchanged.
        const std::string path = Write("conf", "k=old\n");
        const std::string target = Path(c.file);
        EXPECT_EQ(VLIBCFileSetKeyValue(target.c_str(), c.key, c.value, c.format), -1);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_TRUE(FileContainsExactly(path, "k=old\n"));
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"adir", "conf"}));
    }
}

TEST_F(FileKvTest, RemoveKeyDropsEveryLineOfTheKey) {
    const std::string path = Write("conf", "k=1\na=2\n  k = 3\n#k=4\nk");
    // The three are "k=1", "  k = 3" and the final "k", which has neither '=' nor a line feed.
    // "#k=4" is a comment and stays.
    EXPECT_EQ(VLIBCFileRemoveKey(path.c_str(), "k"), 3);
    EXPECT_TRUE(FileContainsExactly(path, "a=2\n#k=4\n"));
}

TEST_F(FileKvTest, RemoveKeyNotPresentLeavesTheFileUntouched) {
    const std::string path = Write("conf", "a=1\nb=2");
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(VLIBCFileRemoveKey(path.c_str(), "k"), 0);
    // Nothing removed is a result of 0 and not a failure, but the code still says that the key was
    // missing. A file that cannot be opened, below, gives -1 and 0x0900.
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not even replaced by an equal copy
    // The last line still lacks its line feed, so the text was not tidied up either.
    EXPECT_TRUE(FileContainsExactly(path, "a=1\nb=2"));
    EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"conf"}));

    EXPECT_EQ(VLIBCFileRemoveKey(Path("missing").c_str(), "k"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
}

// Without the key the file is only read: the removal needs no temporary file (it succeeds
// where none can be made) and writes nothing; with the key it still needs one.
TEST_F(FileKvTest, RemoveKeyNotPresentMakesNoCopy) {
    static constexpr const char *kText = "a=1\nbb=22\ncc=33\ndd=44\n";  // past the write fault's 16 bytes
    const std::string path = Write("conf", kText);
    // Key k is absent and must succeed under either fault. Key a is present, and removing it
    // leaves 18 bytes to write, more than the 16 the write fault lets through, so that call must
    // fail under both.
    for (const vos_test::Fault fault : {vos_test::Fault::kCreateTemp, vos_test::Fault::kWrite}) {
        SCOPED_TRACE(vos_test::FaultName(fault));
        const vos_test::ChildOutcome absent =
            vos_test::RunWithFault(fault, [&] { return VLIBCFileRemoveKey(path.c_str(), "k"); });
        ASSERT_TRUE(absent.ran);
        EXPECT_EQ(absent.result, 0);
        EXPECT_EQ(absent.code, 0x2000);
        const vos_test::ChildOutcome present =
            vos_test::RunWithFault(fault, [&] { return VLIBCFileRemoveKey(path.c_str(), "a"); });
        ASSERT_TRUE(present.ran);
        EXPECT_EQ(present.result, -1);
        // The failed removal must leave the original whole, with no half-written copy beside it.
        EXPECT_TRUE(FileContainsExactly(path, kText));
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"conf"}));
    }
}

// The answer is 1 for an equal value, 0 for a different one, and the caller's default when the key
// is missing or has no value. The default here is 7, so it cannot be mistaken for either answer. A
// missing file gives 0 and not the default. Only the value is compared without regard to case; the
// key is not.
TEST_F(FileKvTest, CheckKeyValueComparesIgnoringCase) {
    const std::string path = Write("conf", "runsnmpd=YES\nother=no\nempty=\n");
    struct Case {
        const char *name;
        const char *file;
        const char *key;
        int want;
    };
    const std::string missing = Path("missing");
    const Case kCases[] = {
        {"capitals equal", path.c_str(), "runsnmpd", 1},
        {"different value", path.c_str(), "other", 0},
        {"missing key gives the default", path.c_str(), "nokey", 7},
        {"key without value gives the default", path.c_str(), "empty", 7},
        {"key spelled differently is missing", path.c_str(), "RUNSNMPD", 7},
        {"missing file", missing.c_str(), "runsnmpd", 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLIBCFileCheckKeyValue(c.file, c.key, "yes", 7), c.want);
    }
    // With no value to compare, the call answers 0 although the key exists, and only the code
    // 0x0D00 tells this from a value that differs.
    EXPECT_EQ(VLIBCFileCheckKeyValue(path.c_str(), "runsnmpd", nullptr, 7), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

// The rule for a single line: leading '=' are skipped, blanks and quotes around the key are
// trimmed, and a line without '=' still carries its key. '#' and ';' mark a comment only as the
// very first character, so "  #k=v" carries the key "#k". Keys must match whole and in the same
// case.
TEST(FileLineKeyMatch, Table) {
    struct Case {
        const char *line;
        const char *key;
        int want;
    };
    static const Case kCases[] = {
        {"k=v\n", "k", 1},     {"  k  = v\n", "k", 1}, {"\"k\"=v\n", "k", 1}, {"k\n", "k", 1},
        {"k", "k", 1},         {"==k=v", "k", 1},      {"#k=v\n", "k", 0},    {";k=v\n", "k", 0},
        {"  #k=v\n", "#k", 1}, {"key=v\n", "k", 0},    {"K=v\n", "k", 0},     {"===\n", "k", 0},
        {"k v=1\n", "k v", 1}, {"kk=v\n", "k", 0},     {"", "k", 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(VLIBCFileLineKeyMatch(c.line, c.key), c.want);
    }
    // A null line simply does not match.
    EXPECT_EQ(VLIBCFileLineKeyMatch(nullptr, "k"), 0);
}

// --- several keys at once ---------------------------------------------------------------

struct HashFree {
    // Lets a unique_ptr release the hash with its own function, also when a failed ASSERT leaves
    // the test early.
    void operator()(VLIBSzHash *h) const { VLIBCSzHashFree(h); }
};
struct ListFree {
    void operator()(VLIBSzList *l) const { VLIBCSzListFree(l); }
};

// Keeps a missing key (nullopt) apart from a key with an empty value. The text is copied, so the
// result does not depend on the hash afterwards.
std::optional<std::string> Value(const VLIBSzHash *h, const char *key) {
    const char *v = VLIBCSzHashGetValue(h, key);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST_F(FileKvTest, GetKeysReadsAllPairsLaterLinesWinning) {
    const std::string path = Write("conf", "a=1\n#b=2\nnoeq\n=empty\n c = \"3\" \na=4\nd=x=y");
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    ASSERT_NE(h, nullptr);
    // Counts keys, not lines: a, c and d make 3 although a has two lines, the later of which wins.
    // "noeq" and "=empty" give no pair, since one has no separator and the other no key.
    EXPECT_EQ(VLIBCFileGetKeys(path.c_str(), nullptr, &h, "="), 3);
    // Ownership starts only after the call, which gets the address of h and so may change the
    // pointer; an owner set up earlier could hold the old one.
    std::unique_ptr<VLIBSzHash, HashFree> owned(h);
    EXPECT_EQ(Value(h, "a"), "4");
    EXPECT_EQ(Value(h, "c"), "3");
    EXPECT_EQ(Value(h, "d"), "x=y");
    EXPECT_EQ(Value(h, "#b"), std::nullopt);
}

TEST_F(FileKvTest, GetKeysWithWantedKeysTakesFirstLinesOnly) {
    const std::string path = Write("conf", "a=1\nb=2\na=3\nc=4\n");
    VLIBSzList *wanted = VLIBCSzListAlloc(0);
    ASSERT_NE(wanted, nullptr);
    ASSERT_GE(VLIBCSzListPush(&wanted, "a"), 0);
    ASSERT_GE(VLIBCSzListPush(&wanted, "c"), 0);
    ASSERT_GE(VLIBCSzListPush(&wanted, "zz"), 0);
    std::unique_ptr<VLIBSzList, ListFree> owned_list(wanted);
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    ASSERT_NE(h, nullptr);
    // With a list of wanted keys the first line counts, so a is 1 here, while reading all pairs
    // would give 3. The wanted zz is not in the file, which lowers the count to 2 but is no
    // failure.
    EXPECT_EQ(VLIBCFileGetKeys(path.c_str(), wanted, &h, "="), 2);
    std::unique_ptr<VLIBSzHash, HashFree> owned(h);
    EXPECT_EQ(Value(h, "a"), "1");
    EXPECT_EQ(Value(h, "c"), "4");
    EXPECT_EQ(Value(h, "b"), std::nullopt);
    EXPECT_EQ(wanted->count, 3);  // the caller's list is not changed

    EXPECT_EQ(VLIBCFileGetKeys(Path("missing").c_str(), nullptr, &h, "="), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileGetKeys(path.c_str(), nullptr, &h, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST_F(FileKvTest, SetKeysReplacesRemovesAndAppends) {
    const std::string path = Write("conf", "# head\na=1\nb=2\n  c = 3\na=dup\nb=dup\nkeep=1");
    VLIBSzHash *set = VLIBCSzHashAlloc(0);
    VLIBSzHash *remove = VLIBCSzHashAlloc(0);
    ASSERT_TRUE(set && remove);
    ASSERT_GE(VLIBCSzHashSetValue(&set, "a", "10"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&set, "new", "n"), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&remove, "b", ""), 0);
    ASSERT_GE(VLIBCSzHashSetValue(&remove, "c", ""), 0);
    std::unique_ptr<VLIBSzHash, HashFree> owned_set(set), owned_remove(remove);
    // a replaced + its duplicate dropped, b and c removed + b's duplicate, new appended.
    EXPECT_EQ(VLIBCFileSetKeys(path.c_str(), set, remove, "%s=\"%s\"\n"), 6);
    // "keep=1" ended the file without a line feed and must get one, or the appended line would run
    // on from it.
    EXPECT_TRUE(FileContainsExactly(path, "# head\na=\"10\"\nkeep=1\nnew=\"n\"\n"));
    EXPECT_EQ(Value(set, "a"), std::nullopt);  // keys found in the file are struck
    // Still there although it was appended, because only keys found in the file are struck.
    EXPECT_EQ(Value(set, "new"), "n");
    // Both b and c were found, so nothing is left; a key still in this hash would be one the file
    // did not have.
    EXPECT_EQ(remove->used, 0);
}

TEST_F(FileKvTest, SetKeysCreatesAMissingFileWithMode0644) {
    VLIBSzHash *set = VLIBCSzHashAlloc(0);
    ASSERT_NE(set, nullptr);
    ASSERT_GE(VLIBCSzHashSetValue(&set, "k", "v"), 0);
    std::unique_ptr<VLIBSzHash, HashFree> owned(set);
    // Under this mask 0666 would become 0600. The 0644 checked below shows that this writer does
    // not follow the creation mask, unlike VLIBCFileSetKeyValue.
    const mode_t old = ::umask(077);
    const std::string path = Path("new.conf");
    const int r = VLIBCFileSetKeys(path.c_str(), set, nullptr, nullptr);
    ::umask(old);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(FileContainsExactly(path, "k=v\n"));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    ASSERT_GE(VLIBCSzHashSetValue(&set, "x", "line\nbreak"), 0);
    // Setting a value may have replaced the hash, so owned lets go of its old pointer without
    // freeing it and then takes the current one. A reset alone would free the old pointer, which
    // is either already gone or the very hash still in use.
    owned.release();
    owned.reset(set);
    // The line feed in x refuses the whole call, and the file keeps the line from the first one.
    EXPECT_EQ(VLIBCFileSetKeys(path.c_str(), set, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_TRUE(FileContainsExactly(path, "k=v\n"));
}

// Both flat writers decide what a line carries by the readers' rule (LineKey): a '#' after
// leading blanks is part of the key, not a comment. Each row is run through both writers
// from the same file; both must give the same file, and reading the key must give the
// value just set.
TEST_F(FileKvTest, BothWritersMatchLinesAsTheReadersDo) {
    struct Case {
        const char *name;
        const char *content;
        const char *key;
        const char *format;
        const char *want;
    };
    static const Case kCases[] = {
        {"indented #", "  #k=old\n", "#k", nullptr, "  #k=new2\n"},
        {"indented # with quoted values", "  #k=\"old\"\n", "#k", "%s=\"%s\"\n", "  #k=\"new2\"\n"},
        {"indented ;", "\t;k=old\nb=1\n", ";k", nullptr, "\t;k=new2\nb=1\n"},
        {"comment of the same name stays", "#k=c\n  #k=old\n", "#k", nullptr, "#k=c\n  #k=new2\n"},
        {"plain key after a comment", "#k=c\nk=old\n", "k", nullptr, "#k=c\nk=new2\n"},
    };
    using Setter = std::function<int(const char *path, const char *key, const char *format)>;
    // Puts both writers behind one signature, so that each row can run through either. The second
    // builds a hash of one key for the call; its -100 marks a failed setup and cannot pass for the
    // expected 1.
    const std::pair<const char *, Setter> kWriters[] = {
        {"set key value",
         [](const char *p, const char *k, const char *f) { return VLIBCFileSetKeyValue(p, k, "new2", f); }},
        {"set keys",
         [](const char *p, const char *k, const char *f) {
             VLIBSzHash *set = VLIBCSzHashAlloc(0);
             if (!set || VLIBCSzHashSetValue(&set, k, "new2") < 0) return -100;
             std::unique_ptr<VLIBSzHash, HashFree> owned(set);
             return VLIBCFileSetKeys(p, set, nullptr, f);
         }},
    };
    for (const Case &c : kCases) {
        for (const auto &[writer, set] : kWriters) {
            SCOPED_TRACE(std::string(c.name) + " / " + writer);
            // Written afresh for each writer, so the second does not find the first one's result.
            const std::string path = Write("conf", c.content);
            EXPECT_EQ(set(path.c_str(), c.key, c.format), 1);
            EXPECT_TRUE(FileContainsExactly(path, c.want));
            char buf[16] = "";
            // "new2" has four characters, and the terminator makes 5.
            EXPECT_EQ(VLIBCFileGetKeyValue(path.c_str(), c.key, buf, sizeof buf, 0), 5);
            EXPECT_STREQ(buf, "new2");
        }
    }
}

// A key that no line could ever carry is refused by both writers, which leave the file
// and the caller's hashes as they were. A key starting like a comment is refused only
// when it would have to be appended (see BothWritersMatchLinesAsTheReadersDo).
TEST_F(FileKvTest, KeysNoReaderCouldFindAreRefused) {
    // Reading trims blanks and quotes around a key, so a line written for " a" would be read back
    // as "a". A key starting with '#' or ';' would have to be appended here, and its line would
    // then be a comment. "#a" is no exception, as the file holds it only as a comment.
    static const char *const kKeys[] = {" a", "a ", "\ta", "\"a\"", "\"\"", "#k", ";k", "#a"};
    static const char kContent[] = "k=old\n#a=comment\n";
    for (const char *key : kKeys) {
        SCOPED_TRACE(std::string("[") + key + "]");
        const std::string path = Write("conf", kContent);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), key, "v", nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        EXPECT_TRUE(FileContainsExactly(path, kContent));

        VLIBSzHash *set = VLIBCSzHashAlloc(0);
        VLIBSzHash *remove = VLIBCSzHashAlloc(0);
        ASSERT_TRUE(set && remove);
        // A valid key goes into each hash beside the refused one. If the call struck or wrote k
        // before checking the other key, the comparisons below would show it.
        ASSERT_GE(VLIBCSzHashSetValue(&set, "k", "new"), 0);
        ASSERT_GE(VLIBCSzHashSetValue(&set, key, "v"), 0);
        ASSERT_GE(VLIBCSzHashSetValue(&remove, "k", ""), 0);
        std::unique_ptr<VLIBSzHash, HashFree> owned_set(set), owned_remove(remove);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileSetKeys(path.c_str(), set, remove, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        EXPECT_TRUE(FileContainsExactly(path, kContent));
        EXPECT_EQ(Value(set, "k"), "new");  // nothing struck from a refused call's hashes
        EXPECT_EQ(Value(remove, "k"), "");
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"conf"}));
    }
    // The empty key: refused by the single-key writer; skipped, as always, by the other.
    const std::string path = Write("conf", "\nk=old\n");
    // The file begins with an empty line, which must not be taken for a line carrying the empty
    // key.
    EXPECT_EQ(VLIBCFileSetKeyValue(path.c_str(), "", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_TRUE(FileContainsExactly(path, "\nk=old\n"));
}

}  // namespace
