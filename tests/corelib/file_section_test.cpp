/*
 * Runs the section readers and writers on real files of "[name]" headers and key=value lines in a
 * temporary directory. Readers are checked by their count, the pairs they leave in a hash and the
 * error code; writers by the exact bytes of the file and often by its inode, which tells an
 * untouched or appended file from a replaced one. Hashes and lists go to the library by the
 * address of a raw pointer, so an owning pointer has to let go before such a call and take over
 * whatever pointer comes back.
 */
#include "corelib/file_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "tests/support/file_fixture.h"
#include "tests/support/text_cat.h"

namespace {

using vos_test::FileContainsExactly;
using vos_test::Inode;

struct HashFree {
    void operator()(VLIBSzHash *h) const { VLIBCSzHashFree(h); }
};
using Hash = std::unique_ptr<VLIBSzHash, HashFree>;
struct ListFree {
    void operator()(VLIBSzList *l) const { VLIBCSzListFree(l); }
};

// Single-letter keys land in the slots of their letter ("a" in 4, "b" in 5 ...), so a
// written section lists them in alphabetical order.
Hash MakeHash(std::initializer_list<std::pair<const char *, const char *>> pairs) {
    // The set call gets the address of the pointer and may change it, so the hash is handed to its
    // owner only after the last pair is in.
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    for (const auto &[k, v] : pairs) EXPECT_GE(VLIBCSzHashSetValue(&h, k, v), 0);
    return Hash(h);
}

// Copies the value into a string so that tests compare text and not pointers, and turns an absent
// key into nullopt, which stays distinct from an empty value.
std::optional<std::string> Value(const VLIBSzHash *h, const char *key) {
    const char *v = VLIBCSzHashGetValue(h, key);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

class FileSectionTest : public vos_test::TempDirTest {};

TEST(FileMatchSection, Table) {
    struct Case {
        const char *line;
        int len;  // -1: strlen
        const char *section;
        int want;
    };
    // Blanks after the closing bracket are accepted, other text there is not, and blanks inside
    // the brackets belong to the name. The explicit lengths show that nothing past len counts:
    // "[global]" is 8 characters, so with 8 the " x" behind it is out of reach and the line
    // matches, while 7 cuts off the bracket and it does not.
    static const Case kCases[] = {
        {"[global]\n", -1, "global", 1},  {"[global]\t\n", -1, "global", 1},
        {"[global]", -1, "global", 1},    {"[ global ]\n", -1, "global", 0},
        {"[Global]\n", -1, "global", 0},  {"[global] x\n", -1, "global", 0},
        {"[globalx]\n", -1, "global", 0}, {"[glob]\n", -1, "global", 0},
        {" [global]\n", -1, "global", 0}, {"[global] x\n", 8, "global", 1},
        {"[global]", 7, "global", 0},     {"[]\n", -1, "", 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.line);
        const int len = c.len < 0 ? static_cast<int>(std::strlen(c.line)) : c.len;
        EXPECT_EQ(VLIBCFileMatchSection(c.line, len, c.section), c.want);
    }
    // A null line is an error, -1, and not merely a line that fails to match, 0.
    EXPECT_EQ(VLIBCFileMatchSection(nullptr, 3, "a"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST_F(FileSectionTest, EnumSectionListsHeaderNamesInOrder) {
    // Three of these lines are headers. The indented "[not]", the unclosed "[open", "[x] y" with
    // text behind the bracket and the comment are not. The name " home " keeps its blanks, and
    // "[last]" counts although the file ends without a line feed.
    const std::string path =
        Write("smb.conf", "[global]\na=1\n[ home ]\t\n  [not]\n[open\n[x] y\n#[c]\n[last]");
    VLIBSzList *list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const int n = VLIBCFileEnumSection(path.c_str(), &list);
    // Ownership starts after the call because the call may have changed the list pointer.
    std::unique_ptr<VLIBSzList, ListFree> owned(list);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "global");
    EXPECT_STREQ(VLIBCSzListGet(list, 1), " home ");
    EXPECT_STREQ(VLIBCSzListGet(list, 2), "last");

    // A header too long for the reader fails the whole call instead of being skipped or listed
    // under a shortened name.
    Write("long.conf", "[" + std::string(1100, 'n') + "]\n");
    EXPECT_EQ(VLIBCFileEnumSection(Path("long.conf").c_str(), &list), -1);
    // The owner still holds the pointer from before the last call. Resetting it directly would
    // free that one, which may be the very list that is now current, so it lets go first.
    owned.release();
    owned.reset(list);
    EXPECT_EQ(VLIBCFileEnumSection(Path("missing").c_str(), &list), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
}

// A header line holding a NUL byte names no section a caller can ask for: listing it
// under the name before the NUL would list a section twice (the task store listed such a
// task twice) or list one that no reader finds, and removing the section left it listed.
TEST_F(FileSectionTest, EnumSectionListsOnlyNamesThatFindTheirHeader) {
    // The literal is split after the first NUL because "\03" would be read as one octal escape.
    // The length comes from sizeof, less the closing NUL, since a plain C string conversion would
    // stop at the first NUL byte inside the text.
    static const char kText[] =
        "[3]x\0"
        "3]\n[3]\nid=3\n[b\0]\n[c]\0]\n[d]\n";
    const std::string path = Write("tasks", std::string(kText, sizeof kText - 1));
    VLIBSzList *list = VLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    const int n = VLIBCFileEnumSection(path.c_str(), &list);
    std::unique_ptr<VLIBSzList, ListFree> owned(list);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "3");
    EXPECT_STREQ(VLIBCSzListGet(list, 1), "d");

    // The odd first line, which also begins with "[3]", must not make the name show up again once
    // the real section is gone. The list is cleared so that entry 0 can only come from the second
    // enumeration.
    ASSERT_EQ(VLIBCFileRemoveSection(path.c_str(), "3"), 1);
    VLIBCSzListClear(list);
    ASSERT_EQ(VLIBCFileEnumSection(path.c_str(), &list), 1);
    EXPECT_STREQ(VLIBCSzListGet(list, 0), "d");
}

// The one-pass walk gives, section by section, exactly what enumerating the sections and
// reading each one into a new hash gives: the same names in the same order, and for each
// the same result and the same pairs in the same slots (the order a written section has).
TEST_F(FileSectionTest, ForEachSectionMatchesEnumeratingAndReadingEach) {
    // The inputs cover an empty file, pairs before the first header, lines that are no entries,
    // repeated names, bracket lines that are no headers, a NUL in a header line, an empty name,
    // brackets within a name, and a large section.
    const std::string files[] = {
        "",
        "a=1\nb=2\n",
        "[1]\na=1\nb=2\n[2]\nc=3\n",
        "top=0\n[1]\n a = \"x\" \n#c=comment\n;d=4\nnoequals\n=empty key\n[2]\t \n[3]",
        "[dup]\na=first\n[x]\nb=1\n[dup]\na=second\nz=9\n[dup]\n",
        "[1]\na=1\n[not a header\nb=2\n[2]\nc=3\n[ 2 ]\nd=4\n[2] x]\ne=5\n",
        std::string("[3]\na=1\n[3]x\0003]\nb=2\n[4]\nc=3", 24),
        "[1]\na=1\na=2\n[]\nb=3\n[[x]]\nc=4\n[x]] \nd=5\n",
        // Enough keys to grow the hash, two of them sharing a home slot.
        "[big]\n" +
            [] {
                std::string body;
                for (int i = 0; i < 120; ++i)
                    body += "key" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
                return body + "ab=1\nba=2\n";
            }(),
    };
    for (size_t f = 0; f < std::size(files); ++f) {
        SCOPED_TRACE(f);
        const std::string path = Write("sections", files[f]);
        std::string want, got;
        // Writes a section as its name, its result and each pair with its slot number, so a single
        // pair of key 'a' gives "[1]1 4:a=1". The slot number makes a difference in order fail the
        // comparison even when the pairs agree. A negative result prints no pairs.
        auto describe = [](const char *name, const VLIBSzHash *h, int count) {
            std::string out = std::string("[") + name + "]" + std::to_string(count);
            for (int i = 0; count >= 0 && i < h->slot_count; ++i)
                if (h->slots[i].key)
                    out +=
                        vos_test::Cat({" ", std::to_string(i), ":", h->slots[i].key, "=", h->slots[i].value});
            return out + "\n";
        };
        VLIBSzList *names = VLIBCSzListAlloc(0);
        const int listed = VLIBCFileEnumSection(path.c_str(), &names);
        ASSERT_GE(listed, 0);
        for (int i = 0; i < listed; ++i) {
            // The starting size matters here because slot numbers are compared: a table of another
            // size could hold the same pairs in other slots.
            Hash h(VLIBCSzHashAlloc(1024));
            // The owner gives up the hash for the call and takes back whatever pointer the call
            // leaves, since a hash that grows while it is filled may move.
            VLIBSzHash *raw = h.release();
            const int count = VLIBCFileGetSection(path.c_str(), VLIBCSzListGet(names, i), &raw);
            h.reset(raw);
            want += describe(VLIBCSzListGet(names, i), h.get(), count);
        }
        // The names are freed only now because the loop above reads each one from the list twice,
        // for the lookup and for the description.
        VLIBCSzListFree(names);
        const int visited =
            vlibc::ForEachSection(path.c_str(), [&](const char *name, VLIBSzHash **h, int count) {
                got += describe(name, *h, count);
                return 0;
            });
        // When no visit stops the walk, the result is the number of sections visited, with a
        // repeated name counted each time it is listed.
        EXPECT_EQ(visited, listed);
        EXPECT_EQ(got, want);
    }
}

TEST_F(FileSectionTest, ForEachSectionStopsWhenTheVisitorSaysSoAndReportsFailures) {
    const std::string path = Write("sections", "[1]\na=1\n[2]\nb=2\n[3]\nc=3\n");
    std::vector<std::string> seen;
    EXPECT_EQ(vlibc::ForEachSection(path.c_str(),
                                    [&](const char *name, VLIBSzHash **, int) {
                                        seen.emplace_back(name);
                                        // A nonzero result ends the walk and becomes the result of
                                        // ForEachSection. Here the second visit returns 7, so
                                        // section "3" is not visited.
                                        return seen.size() == 2 ? 7 : 0;
                                    }),
              7);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));

    VLIBCErrSetCode(0);
    EXPECT_EQ(
        vlibc::ForEachSection(Path("missing").c_str(), [](const char *, VLIBSzHash **, int) { return 0; }),
        -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    // The overlong header comes after a good section, so the walk has to report the failure even
    // though "[1]" could be read.
    const std::string long_header = Write("long", "[1]\na=1\n[" + std::string(1100, 'x') + "]\n");
    VLIBCErrSetCode(0);
    EXPECT_EQ(vlibc::ForEachSection(long_header.c_str(), [](const char *, VLIBSzHash **, int) { return 0; }),
              -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0100);
}

// One rewrite for several sections writes what one VLIBCFileSetSection per section writes.
TEST_F(FileSectionTest, SetSectionsWritesWhatOneSetSectionEachWrites) {
    // The text repeats [a] and has a comment inside it, so the batch writer must treat later
    // sections of the same name and kept lines just as the single calls do.
    const std::string start = "top=1\n[a]\nx=1\n# kept\ny=2\n[b]\nz=3\n[c]\nw=4\n[a]\nagain=1\n[d]\n";
    const Hash ha = MakeHash({{"x", "10"}, {"q", "11"}});
    // The value carries its own quotes, which the quoted format wraps in another pair, so both
    // writers have to produce w=""4"" here.
    const Hash hc = MakeHash({{"w", "\"4\""}});
    const Hash hmissing = MakeHash({{"m", "1"}});
    const std::string one = Write("one", start);
    ASSERT_EQ(VLIBCFileSetSection(one.c_str(), "a", nullptr, ha.get(), "%s=\"%s\"\n"), 1);
    ASSERT_EQ(VLIBCFileSetSection(one.c_str(), "c", nullptr, hc.get(), "%s=\"%s\"\n"), 1);
    ASSERT_EQ(VLIBCFileSetSection(one.c_str(), "missing", nullptr, hmissing.get(), "%s=\"%s\"\n"), 0);
    const std::string batch = Write("batch", start);
    // The result counts the sections that were found: "a" and "c" give 2, and "missing" is passed
    // over without failing the batch, just as its own call above returned 0.
    EXPECT_EQ(
        vlibc::SetSections(batch.c_str(), {{"a", ha.get()}, {"c", hc.get()}, {"missing", hmissing.get()}},
                           "%s=\"%s\"\n"),
        2);
    EXPECT_TRUE(FileContainsExactly(batch, vos_test::ReadTextFile(one)));

    // Nothing of those names: the file stays; a refused format writes nothing.
    const ino_t before = Inode(batch);
    VLIBCErrSetCode(0);
    EXPECT_EQ(vlibc::SetSections(batch.c_str(), {{"missing", hmissing.get()}}, nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    EXPECT_EQ(vlibc::SetSections(batch.c_str(), {{"a", ha.get()}}, "%s=%s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x4000);
    EXPECT_TRUE(FileContainsExactly(batch, vos_test::ReadTextFile(one)));
    EXPECT_EQ(Inode(batch), before);
}

TEST_F(FileSectionTest, GetSectionReadsTheFirstBodyOnly) {
    // The body of the first [global] gives three pairs: "a", where the later 2 replaces 1,
    // "#note", and "b", which is split at its first equals sign into "x=y". Lines without an
    // equals sign or without a key are skipped. "[broken" is no header but still ends the body, so
    // "c" is not read, and neither is the second [global] with "d".
    const std::string path = Write("smb.conf",
                                   "a=outside\n"
                                   "[global]\t\n"
                                   " a = \"1\" \n"
                                   "#note=kept\n"
                                   "noequals\n"
                                   "=novalue\n"
                                   "b=x=y\n"
                                   "a=2\n"
                                   "[broken\n"
                                   "c=after the bracket line\n"
                                   "[global]\n"
                                   "d=second section\n");
    Hash h(VLIBCSzHashAlloc(0));
    VLIBSzHash *raw = h.release();
    const int n = VLIBCFileGetSection(path.c_str(), "global", &raw);
    h.reset(raw);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Value(h.get(), "a"), "2");
    EXPECT_EQ(Value(h.get(), "#note"), "kept");
    EXPECT_EQ(Value(h.get(), "b"), "x=y");
    EXPECT_EQ(Value(h.get(), "c"), std::nullopt);
    EXPECT_EQ(Value(h.get(), "d"), std::nullopt);

    raw = h.release();
    // The result is 3 although nothing was read, because the hash still holds the three pairs from
    // the call before. A caller that passes a filled hash cannot tell from the count alone whether
    // the section exists.
    EXPECT_EQ(VLIBCFileGetSection(path.c_str(), " global ", &raw), 3);  // no such section: nothing added
    EXPECT_EQ(VLIBCFileGetSection(path.c_str(), nullptr, &raw), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    h.reset(raw);
}

// A read that fails must not pass for the end of the file, or a caller would take a partial answer
// for the whole one. All three readers have to return -1 with the same code.
TEST_F(FileSectionTest, ReadersReportAReadErrorAsAFailure) {
    const std::string path = Write("s.conf", "[s]\na=1\n");
    struct Case {
        const char *name;
        std::function<int()> run;
    };
    const Case kCases[] = {
        {"enum",
         [&] {
             VLIBSzList *l = VLIBCSzListAlloc(0);
             const int r = VLIBCFileEnumSection(path.c_str(), &l);
             VLIBCSzListFree(l);
             return r;
         }},
        {"get section",
         [&] {
             VLIBSzHash *h = VLIBCSzHashAlloc(0);
             const int r = VLIBCFileGetSection(path.c_str(), "s", &h);
             VLIBCSzHashFree(h);
             return r;
         }},
        {"get line",
         [&] {
             char buf[8];
             return VLIBCFileGetLine(path.c_str(), "a", buf, sizeof buf, 0);
         }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const vos_test::ChildOutcome out = vos_test::RunWithFault(vos_test::Fault::kRead, c.run);
        // Checked first because the result and the code mean nothing if the function did not run.
        // Both are taken from the outcome object and not from VLIBCErrGet.
        ASSERT_TRUE(out.ran);
        EXPECT_EQ(out.result, -1);
        EXPECT_EQ(out.code, 0x0A00);
    }
}

TEST_F(FileSectionTest, GetSectionValueCopiesCutsAndReports) {
    const std::string path = Write("s.conf", "[empty]\n[s]\nkey=\"value\"\n");
    struct Case {
        const char *name;
        const char *file;
        const char *section;
        const char *key;
        int size;
        int want;
        const char *want_value;
        int want_code;
    };
    // Kept in a named string because the table stores only pointers, and a temporary would be gone
    // before the loop runs.
    const std::string missing = Path("missing");
    // A value that does not fit is cut and still counts as success: size 4 leaves room for "val"
    // and the closing NUL. A section without pairs gives the same code as a section that is not
    // there, while a key missing from a filled section has a code of its own.
    const Case kCases[] = {
        {"found", path.c_str(), "s", "key", 16, 0, "value", 0},
        {"cut to the buffer", path.c_str(), "s", "key", 4, 0, "val", 0},
        {"missing key", path.c_str(), "s", "other", 16, -1, nullptr, 0x2000},
        {"empty section", path.c_str(), "empty", "key", 16, -1, nullptr, 0x2200},
        {"missing section", path.c_str(), "none", "key", 16, -1, nullptr, 0x2200},
        {"missing file", missing.c_str(), "s", "key", 16, -1, nullptr, 0x0900},
        {"zero size", path.c_str(), "s", "key", 0, -1, nullptr, 0x0D00},
        {"no key", path.c_str(), "s", nullptr, 16, -1, nullptr, 0x0D00},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        char buf[16] = "untouched";
        EXPECT_EQ(VLIBCFileGetSectionValue(c.file, c.section, c.key, buf, c.size), c.want);
        if (c.want == 0) {
            EXPECT_STREQ(buf, c.want_value);
        } else {
            EXPECT_EQ(VLIBCErrGet(), c.want_code);
        }
    }
}

// [public] holds a comment and a blank line between its pairs, and the last line has no line feed,
// so a rewrite has to show what it does with each of them.
constexpr const char *kShares =
    "# shares\n"
    "[global]\n"
    "workgroup=HOME\n"
    "[public]\n"
    "x=1\n"
    "# about public\n"
    "\n"
    "y=2\n"
    "[other]\n"
    "z=3";

TEST_F(FileSectionTest, SetSectionReplacesTheBodyKeepingComments) {
    struct Case {
        const char *name;
        const char *new_name;
        const char *format;
        const char *want;
    };
    // The new pairs go directly below the header, the comment follows them, and the blank line of
    // the old body is dropped. A null new name keeps the header, and a null format writes plain
    // key=value lines.
    static const Case kCases[] = {
        {"same name", nullptr, nullptr,
         "# shares\n[global]\nworkgroup=HOME\n[public]\na=1\nb=two\n# about public\n[other]\nz=3"},
        {"renamed, quoted format", "pub", "\t%s=\"%s\"\n",
         "# shares\n[global]\nworkgroup=HOME\n[pub]\n\ta=\"1\"\n\tb=\"two\"\n# about public\n[other]\nz=3"},
    };
    // Added as "b" then "a", yet written as "a" then "b": the order comes from the slots and not
    // from insertion.
    const Hash h = MakeHash({{"b", "two"}, {"a", "1"}});
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("smb.conf", kShares);
        EXPECT_EQ(VLIBCFileSetSection(path.c_str(), "public", c.new_name, h.get(), c.format), 1);
        EXPECT_TRUE(FileContainsExactly(path, c.want));
        // No working file may remain beside the result.
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"smb.conf"}));
    }
}

TEST_F(FileSectionTest, SetSectionEndsTheBodyAtAnyBracketLine) {
    // The line "[not a header" opens no section but ends the body of [s], just as it does for the
    // reader, so neither it nor "kept=2" may be replaced.
    const std::string path = Write("s.conf", "[s]\nold=1\n[not a header\nkept=2\n");
    const Hash h = MakeHash({{"a", "1"}});
    EXPECT_EQ(VLIBCFileSetSection(path.c_str(), "s", nullptr, h.get(), nullptr), 1);
    EXPECT_TRUE(FileContainsExactly(path, "[s]\na=1\n[not a header\nkept=2\n"));
}

TEST_F(FileSectionTest, SectionWritersRefuseAndLeaveTheFileAlone) {
    const Hash h = MakeHash({{"a", "1"}});
    // Written out, this value would spill onto a second line that reads as a [global] header.
    const Hash bad_value = MakeHash({{"a", "1\n[global]"}});
    // One bad key is enough to refuse the whole hash, so the harmless "a" must not be written
    // either.
    const Hash bracket_key = MakeHash({{"a", "1"}, {"[x", "1"}});
    // Joined by an equals sign these give "[evil=]", which is a complete header line.
    const Hash header_key = MakeHash({{"[evil", "]"}});
    struct Case {
        const char *name;
        const char *section;
        const VLIBSzHash *hash;
        const char *format;
        int want;
        int code;
    };
    // A missing section is a result of 0 with a code set, while bad input is -1. A format needs
    // two plain %s and a final line feed; the last row has only one plain %s, since %%s is literal
    // text and %.1s carries a precision.
    const Case kCases[] = {
        {"missing section", "nosuch", h.get(), nullptr, 0, 0x2000},
        {"format without line feed", "public", h.get(), "%s=%s", -1, 0x4000},
        {"format without second %s", "public", h.get(), "%s=\n", -1, 0x4000},
        {"no hash", "public", nullptr, nullptr, -1, 0x0D00},
        {"line feed in a value", "public", bad_value.get(), nullptr, -1, 0x0D00},
        {"key starting with [", "public", bracket_key.get(), nullptr, -1, 0x0D00},
        {"key and value making a header", "public", header_key.get(), nullptr, -1, 0x0D00},
        {"flags in the format", "public", h.get(), "%s=%%s\n%.1s", -1, 0x4000},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        const std::string path = Write("smb.conf", kShares);
        // Read after Write, which sets the file up anew for each row, so a change of inode can
        // only come from the call under test.
        const ino_t before = Inode(path);
        EXPECT_EQ(VLIBCFileSetSection(path.c_str(), c.section, nullptr, c.hash, c.format), c.want);
        EXPECT_EQ(VLIBCErrGet(), c.code);
        EXPECT_TRUE(FileContainsExactly(path, kShares));
        EXPECT_EQ(Inode(path), before);
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"smb.conf"}));
    }
}

TEST_F(FileSectionTest, RemoveSectionKeepsItsComments) {
    const std::string path = Write("smb.conf", kShares);
    EXPECT_EQ(VLIBCFileRemoveSection(path.c_str(), "public"), 1);
    // The header, both pairs and the blank line go; the comment stays and now stands at the end of
    // [global].
    EXPECT_TRUE(
        FileContainsExactly(path, "# shares\n[global]\nworkgroup=HOME\n# about public\n[other]\nz=3"));
    EXPECT_EQ(VLIBCFileRemoveSection(path.c_str(), "public"), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    EXPECT_EQ(VLIBCFileRemoveSection(Path("missing").c_str(), "public"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);

    // Both [s] sections go in one call, yet the result is 1: it says that something was removed,
    // not how many.
    const std::string twice = Write("twice.conf", "[s]\na=1\n[t]\nx=1\n[s]\nb=2\n");
    EXPECT_EQ(VLIBCFileRemoveSection(twice.c_str(), "s"), 1);
    EXPECT_TRUE(FileContainsExactly(twice, "[t]\nx=1\n"));
}

TEST_F(FileSectionTest, SetSectionValueChangesOneKey) {
    const std::string path = Write("s.conf", "[s]\nb=2\n#c=note\n[t]\nq=1\n");
    for (int round = 0; round < 2; ++round) {  // comment lines must not pile up
        SCOPED_TRACE(round);
        // The new key lands before "b" because the section is written again in slot order. The
        // reader also returns "#c" as a pair, so writing back everything it read would add a
        // second copy of the comment line in each round.
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "s", "a", "new", "%s=%s\n"), 0);
        EXPECT_TRUE(FileContainsExactly(path, "[s]\na=new\nb=2\n#c=note\n[t]\nq=1\n"));
    }
    // Unlike VLIBCFileSetSection, this call has no default format and refuses a null one.
    EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "s", "a", "new", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST_F(FileSectionTest, SetSectionValueDoesNotCreateASection) {
    const std::string path = Write("s.conf", "[s]\na=1\n[empty]\n");
    // To this call a section without pairs is the same as a missing one, so a first key cannot be
    // put into [empty] this way.
    for (const char *section : {"nosuch", "empty"}) {
        SCOPED_TRACE(section);
        VLIBCErrSetCode(0);  // a code left by the row before cannot stand in for this one
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), section, "k", "v", "%s=%s\n"), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x2200);
        EXPECT_TRUE(FileContainsExactly(path, "[s]\na=1\n[empty]\n"));
    }
}

TEST_F(FileSectionTest, AddSectionAppendsOnItsOwnLine) {
    struct Case {
        const char *name;
        const char *content;  // null: no file
        const char *want;
    };
    // The new header must start on a line of its own. A last line without a line feed gets one
    // first, and an empty or missing file begins with a blank line.
    static const Case kCases[] = {
        {"after a final line feed", "[s]\nx=1\n", "[s]\nx=1\n[n]\na=1\nb=2\n"},
        {"after a last line without line feed", "[s]\nx=1", "[s]\nx=1\n[n]\na=1\nb=2\n"},
        {"empty file gets a leading blank line", "", "\n[n]\na=1\nb=2\n"},
        {"missing file", nullptr, "\n[n]\na=1\nb=2\n"},
    };
    const Hash h = MakeHash({{"a", "1"}, {"b", "2"}});
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // The name is the same for each row, so the file of the row before is removed to let the
        // row with null content start without one.
        const std::string path = Path("s.conf");
        ::unlink(path.c_str());
        if (c.content) Write("s.conf", c.content);
        const ino_t before = c.content ? Inode(path) : 0;
        EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "n", h.get(), nullptr), 1);
        EXPECT_TRUE(FileContainsExactly(path, c.want));
        if (c.content) {
            EXPECT_EQ(Inode(path), before);  // appended in place
        }
    }
}

TEST_F(FileSectionTest, AddSectionThatExistsChangesNothing) {
    const std::string path = Write("s.conf", "[n]\t\nx=1\n");
    const Hash h = MakeHash({{"a", "1"}});
    // The header in the file has a tab behind it and still counts as [n], so nothing is added. The
    // next call uses a name that is not there, so that the refusal comes from the format.
    EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "n", h.get(), nullptr), 0);
    EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "m", h.get(), "%s=%s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x4000);
    EXPECT_TRUE(FileContainsExactly(path, "[n]\t\nx=1\n"));
}

// Readers end a section's body at any line starting with '[', so no writer may start an
// entry with one: it would hide the rest of the section or open a new one.
TEST_F(FileSectionTest, KeysStartingWithABracketAreRefused) {
    struct Case {
        const char *key;
        const char *value;
    };
    // With "%s=%s\n" these would be written as "[x=1", "[evil=]" and "[=". All three start with a
    // bracket and so end the body, and the second is a header as well.
    static const Case kCases[] = {{"[x", "1"}, {"[evil", "]"}, {"[", ""}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.key);
        const std::string path = Write("smb.conf", kShares);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "global", c.key, c.value, "%s=%s\n"), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        const Hash h = MakeHash({{c.key, c.value}});
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "new", h.get(), nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        EXPECT_TRUE(FileContainsExactly(path, kShares));
        // [global] is whole: its key reads, and a later set still works.
        char value[16] = "";
        EXPECT_EQ(VLIBCFileGetSectionValue(path.c_str(), "global", "workgroup", value, sizeof value), 0);
        EXPECT_STREQ(value, "HOME");
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "global", "workgroup", "WORK", "%s=%s\n"), 0);
    }
}

// Every line the section reader returns as an entry survives a set of another key: an
// indented "#note" is no comment, so it is written back with the entries; comment lines
// stay where they are and do not pile up.
TEST_F(FileSectionTest, SetSectionValueKeepsEntriesThatStartLikeComments) {
    const std::string path = Write("s.conf", "[s]\nb=2\n  #note=keep me\n\t;alt = x\n#c=note\n[t]\nq=1\n");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "s", "a", "new", "%s=%s\n"), 0);
        VLIBSzHash *raw = VLIBCSzHashAlloc(0);
        ASSERT_NE(raw, nullptr);
        // The five are "a", "b", "#note", ";alt" and "#c". The count has to be the same in both
        // rounds, although the first round has already rewritten the section.
        EXPECT_EQ(VLIBCFileGetSection(path.c_str(), "s", &raw), 5);
        const Hash read(raw);
        EXPECT_EQ(Value(read.get(), "#note"), "keep me");
        EXPECT_EQ(Value(read.get(), ";alt"), "x");
        EXPECT_EQ(Value(read.get(), "#c"), "note");
        EXPECT_EQ(Value(read.get(), "a"), "new");
        EXPECT_EQ(Value(read.get(), "b"), "2");
        const std::string text = vos_test::ReadTextFile(path);
        EXPECT_EQ(text.find("#c=note"), text.rfind("#c=note")) << text;  // one copy only
        // "[t]\nq=1\n" is 8 bytes long, so finding it at size - 8 shows that the next section is
        // still whole and still last.
        EXPECT_EQ(text.find("[t]\nq=1\n"), text.size() - 8) << text;
    }
}

// A key that starts like a comment cannot be set: written back at the start of a line it
// is a comment, and a kept comment line carrying it would still give the old value.
TEST_F(FileSectionTest, SetSectionValueRefusesKeysThatStartLikeComments) {
    using namespace std::string_literals;
    struct Case {
        const char *name;
        std::string content;
        const char *key;
    };
    // The refusal depends on the key alone, whether or not some line already carries it. The s
    // suffix in the last row keeps the bytes behind the NULs, which a plain C string would lose.
    const Case kCases[] = {
        {"a comment line carries the key", "[s]\n#k=old\n", "#k"},
        {"a ';' comment carries the key", "[s]\na=1\n;k = old\n", ";k"},
        {"an indented entry carries the key", "[s]\n  #k=old\n#x=1\n", "#k"},
        {"no line carries the key", "[s]\na=1\n", "#k"},
        {"a comment line with NUL bytes carries the key", "[s]\t\nc\n#k\0\0]=old\n[s"s, "#k"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("s.conf", c.content);
        const ino_t before = Inode(path);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCFileSetSectionValue(path.c_str(), "s", c.key, "new", "%s=%s\n"), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
        EXPECT_TRUE(FileContainsExactly(path, c.content));
        EXPECT_EQ(Inode(path), before);
    }
}

// The format check admits only what both pair writers implement, so a format gives the
// same line whichever writer uses it.
TEST_F(FileSectionTest, AcceptedFormatsAreWrittenAlikeByFlatAndSectionWriters) {
    static const char *const kFormats[] = {"%s=%s\n", "%s=\"%s\"\n", "\t%s = %s ;\n", "%s=%s 100%%\n"};
    const Hash h = MakeHash({{"k", "v"}});
    for (const char *format : kFormats) {
        SCOPED_TRACE(format);
        const std::string flat = Path("flat.conf");
        const std::string sect = Path("sect.conf");
        ::unlink(flat.c_str());
        ::unlink(sect.c_str());
        ASSERT_EQ(VLIBCFileSetKeyValue(flat.c_str(), "k", "v", format), 1);
        ASSERT_EQ(VLIBCFileAddSection(sect.c_str(), "s", h.get(), format), 1);
        // A section added to a file that does not exist starts with a blank line and its header,
        // so these are put before the flat text; the rest has to match byte for byte.
        EXPECT_EQ("\n[s]\n" + vos_test::ReadTextFile(flat), vos_test::ReadTextFile(sect));
    }
    const std::string flat = Write("flat.conf", "k=1\n");
    // Both writers must refuse the same format with the same code, and leave the file as it was.
    EXPECT_EQ(VLIBCFileSetKeyValue(flat.c_str(), "k", "v", "%s=%%s\n%.1s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x4000);
    EXPECT_EQ(VLIBCFileAddSection(flat.c_str(), "s", h.get(), "%s=%%s\n%.1s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x4000);
    EXPECT_TRUE(FileContainsExactly(flat, "k=1\n"));
}

// A crash can cut an append anywhere. An add of the same section that finds the file
// ending with a strict prefix of what it writes completes it; anything else at the end of
// the file is left alone.
TEST_F(FileSectionTest, AddSectionCompletesItsOwnTornSection) {
    const Hash h = MakeHash({{"a", "1"}, {"b", "two"}});
    const std::string base = "[s]\nx=1\n";
    const std::string section = "[n]\na=1\nb=two\n";
    // The section is 14 bytes long, so the cuts run from 1, which leaves only "[", to 13, which
    // lacks just the final line feed. The full length is left out because a whole section is not
    // torn; the table below covers it.
    for (size_t cut = 1; cut < section.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        const std::string path = Write("s.conf", base + section.substr(0, cut));
        const ino_t before = Inode(path);
        // From a cut of 3 on, the header "[n]" is already in the file, and the call still has to
        // return 1 and finish the section instead of reporting it as present.
        EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "n", h.get(), nullptr), 1);
        EXPECT_TRUE(FileContainsExactly(path, base + section));
        // The missing bytes are appended in place; the file is not replaced.
        EXPECT_EQ(Inode(path), before);
        EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "n", h.get(), nullptr), 0);  // now whole
        EXPECT_TRUE(FileContainsExactly(path, base + section));
    }
    struct Case {
        const char *name;
        std::string content;
        int want;
        std::string after;
    };
    // Completion needs a strict byte prefix at the end of the file and no earlier [n]. "a=2" and
    // "a = 1" differ from what would be written, so those sections count as present and the result
    // is 0. In the fourth row the tail "[n]\na=" is a prefix, but the [n] before it decides. A
    // torn [m] is not repaired: it only gets a line feed, and [n] follows it.
    const Case kCases[] = {
        {"whole section at the end", base + section, 0, base + section},
        {"other entries", base + "[n]\na=2\n", 0, base + "[n]\na=2\n"},
        {"a longer section", base + section + "c=3\n", 0, base + section + "c=3\n"},
        {"a prefix, but the section is already there", "[n]\nz=1\n" + section.substr(0, 6), 0,
         "[n]\nz=1\n" + section.substr(0, 6)},
        {"a torn other section", base + "[m]\na=", 1, base + "[m]\na=\n" + section},
        {"in another format", base + "[n]\na = 1\n", 0, base + "[n]\na = 1\n"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("s.conf", c.content);
        EXPECT_EQ(VLIBCFileAddSection(path.c_str(), "n", h.get(), nullptr), c.want);
        EXPECT_TRUE(FileContainsExactly(path, c.after));
    }
}

}  // namespace
