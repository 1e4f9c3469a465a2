/*
 * Table tests for the string helpers: trimming, lower-casing, appending, decoding, replacing,
 * splitting, formatting, escaping, and the UTF-8 functions for comparing, upper-casing and
 * counting. Most tables list an input with the expected return value, output and error code, and
 * many choose sizes on both sides of the point where the result just fits. Failure shows in the
 * return value, and VLIBCErrGet tells the reason; where a row expects code 0, the loop sets it to
 * 0 before the call. Tests that split into a list share a fixture that owns the list.
 */
#include "corelib/string_util.h"
#include "corelib/sz_list.h"
#include "corelib/unicode_utf8str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/sz_list_items.h"

namespace {

using Strings = std::vector<std::string>;
using vos_test::Items;

// The splitting functions take the address of l_; TearDown frees whatever list it holds at the end
// of the test.
class ListOut : public ::testing::Test {
protected:
    void SetUp() override { l_ = VLIBCSzListAlloc(0); }
    void TearDown() override { VLIBCSzListFree(l_); }
    VLIBSzList *l_ = nullptr;
};

// Blanks go first, then one pair of enclosing quotes, and the inside is not trimmed again: blank,
// quote, blank, a, blank, quote, blank leaves " a ". A lone quote is no pair and stays. The return
// value is the new length.
TEST(StrTrimSpace, Table) {
    struct Case {
        const char *in;
        const char *out;
    } const cases[] = {
        {"  \"abc\"  ", "abc"},
        {"\"", "\""},
        {"\"\"", ""},
        {"\t\r\n ", ""},
        {"", ""},
        {"\vx ", "\vx"},  // vertical tab is not white space
        {"\fx\f", "\fx\f"},
        {" a b ", "a b"},
        {"\"a\" b", "\"a\" b"},  // quotes only when they
                                 // enclose everything
        {"\"a", "\"a"},
        {" \" a \" ", " a "},  // one pair removed, the inside kept
        {"\"\"x\"\"", "\"x\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // A copy that may be written to, as a null destination means that the text is changed in
        // place.
        std::string in_place = c.in;
        EXPECT_EQ(VLIBCStrTrimSpace(in_place.data(), nullptr), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(in_place.c_str(), c.out);

        std::string src = c.in;
        char dest[32];
        // Filled with 'Z' so that the array holds no zero byte of its own: the end of the result
        // must be written by the call.
        std::memset(dest, 'Z', sizeof dest);
        EXPECT_EQ(VLIBCStrTrimSpace(src.data(), dest), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(dest, c.out);
        EXPECT_EQ(src, c.in);  // the source is left alone
    }
}

TEST(StrTrimSpace, RefusesNullAndADestinationInsideTheSource) {
    char text[] = "  abc  ";
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    VLIBCErrSetCode(0);
    // text + 3 points at the 'b' within the source, where writing the result would overlap what is
    // still to be read. The call refuses before it changes anything.
    EXPECT_EQ(VLIBCStrTrimSpace(text, text + 3), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_STREQ(text, "  abc  ");
    EXPECT_EQ(VLIBCStrTrimSpace(text, text), 3);  // the string itself means in place
    EXPECT_STREQ(text, "abc");
}

TEST(StrCaseLower, InPlaceToDestinationAndTooSmall) {
    char text[] = "MiXeD 1\xC3\x84";
    // Returns the buffer that holds the result: the text itself without a destination, otherwise
    // the destination.
    EXPECT_EQ(VLIBCStrCaseLower(text, 0, nullptr, sizeof text), text);
    EXPECT_STREQ(text, "mixed 1\xC3\x84");  // byte-wise: UTF-8 bytes unchanged
    char dest[4];
    EXPECT_EQ(VLIBCStrCaseLower("ABC", 0, dest, sizeof dest), dest);
    EXPECT_STREQ(dest, "abc");
    VLIBCErrSetCode(0);
    // Four characters and the closing zero need 5 bytes, but dest has 4.
    EXPECT_EQ(VLIBCStrCaseLower("ABCD", 0, dest, sizeof dest), nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBufferTooSmall);
    EXPECT_EQ(VLIBCStrCaseLower(nullptr, 0, dest, sizeof dest), nullptr);
    // The code is not reset after the previous failure, so this also shows that a new failure
    // replaces an older code.
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// The sizes in the table follow one rule: a buffer starts with, or grows by, the larger of 1024
// and the part's length + 1. 1000 + 100 characters need 1101 bytes, so 1024 grows to 2048; 1 +
// 1500 need 1502, so 1024 grows by 1501 to 2525.
TEST(StrCat, AllocatesGrowsAndAppends) {
    struct Case {
        const char *what;
        std::vector<std::string> parts;
        int size;
    } const cases[] = {
        {"first part", {"abc"}, 1024},
        {"long first part", {std::string(2000, 'x')}, 2001},
        {"1023 chars still fit 1024", {std::string(1023, 'x')}, 1024},
        {"grow by 1024", {std::string(1000, 'a'), std::string(100, 'b')}, 2048},
        {"grow by the text", {"a", std::string(1500, 'b')}, 1024 + 1501},
        {"empty parts change nothing", {"", "ab", ""}, 1024},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A null buffer with size 0 is the start state. Both variables go into each later call,
        // which may replace the pointer, so only the latest value of buf may be used or freed.
        char *buf = nullptr;
        int size = 0;
        std::string want;
        for (const auto &p : c.parts) {
            ASSERT_EQ(VLIBCStrCat(&buf, &size, p.c_str()), 0);
            want += p;
        }
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(std::string(buf ? buf : ""), want);
        VLIBCStrFree(buf);
    }
    char *buf = nullptr;
    int size = 0;
    // A null text counts as nothing to append: the call succeeds and allocates no buffer. Null for
    // either of the two in-out pointers is an error.
    EXPECT_EQ(VLIBCStrCat(&buf, &size, nullptr), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(VLIBCStrCat(nullptr, &size, "a"), -1);
    EXPECT_EQ(VLIBCStrCat(&buf, nullptr, "a"), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// ";," stands for ':' and ";;" for ';', so "a;,b;;c" gives the 5 characters "a:b;c". Any other
// character after a ';' ends the output: "a;xb" gives only "a", which still counts as success.
TEST(StrDecodeColon, Table) {
    struct Case {
        const char *in;
        int size;
        int rc;
        const char *out;
        int err;
    } const cases[] = {
        {"a;,b;;c", 16, 5, "a:b;c", 0},
        {"a;xb", 16, 1, "a", 0},
        {"ab;", 16, 2, "ab", 0},  // a ';' that ends the text ends the output
        {";,;,", 16, 2, "::", 0},
        {"plain", 6, 5, "plain", 0},  // exactly the source length + 1
        {"plain", 5, -1, nullptr, vlibc::kErrBufferTooSmall},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char dest[16] = "untouched";
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCStrDecodeColon(c.in, dest, c.size), c.rc);
        // A null expected text marks a failing row, where the content of dest is left open.
        if (c.out) {
            EXPECT_STREQ(dest, c.out);
        }
        EXPECT_EQ(VLIBCErrGet(), c.err);
    }
    char same[] = "a;,b";
    // Decoding in place is refused, unlike trimming, which accepts the string itself as
    // destination.
    EXPECT_EQ(VLIBCStrDecodeColon(same, same, sizeof same), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// The size needed is the length of the text, minus the pattern, plus the replacement, plus 1 for
// the zero: 3 - 1 + 3 + 1 = 6 for "foo" with "o" replaced by "XYZ". The return value is 1 for a
// replacement, 0 for no match and -1 for a failure.
TEST(StrReplace, Table) {
    struct Case {
        const char *s;
        const char *p;
        const char *r;
        int size;
        int rc;
        const char *out;
        int err;
    } const cases[] = {
        {"foo", "o", "X", 16, 1, "fXo", 0},  // first occurrence only
        {"foo", "oo", "", 16, 1, "f", 0},
        {"foo", "f", "bar", 16, 1, "baroo", 0},
        {"foo", "z", "X", 16, 0, "foo", 0},
        {"foo", "o", "XYZ", 6, 1, "fXYZo", 0},  // exactly enough
        {"foo", "o", "XYZ", 5, -1, "foo", vlibc::kErrBufferTooSmall},
        {"foo", "z", "XYZ", 5, -1, "foo", vlibc::kErrBufferTooSmall},  // size checked before the search
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.s) + " " + c.p + " -> " + c.r);
        char in_place[16];
        std::strcpy(in_place, c.s);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCStrReplace(in_place, c.p, c.r, nullptr, c.size), c.rc);
        // In place, the text has to be unchanged after a failure as well as after a search without
        // a match.
        EXPECT_STREQ(in_place, c.out);
        EXPECT_EQ(VLIBCErrGet(), c.err);

        char src[16];
        std::strcpy(src, c.s);
        char dest[16] = "";
        EXPECT_EQ(VLIBCStrReplace(src, c.p, c.r, dest, c.size), c.rc);
        // For 0 and -1 the test makes no statement about what dest holds.
        if (c.rc == 1) {
            EXPECT_STREQ(dest, c.out);
        }
        EXPECT_STREQ(src, c.s);
    }
    char text[16] = "a-b-c";
    // Removing takes out the first match only, so the second '-' stays.
    EXPECT_EQ(VLIBCStrRemove(text, "-", nullptr, sizeof text), 1);
    EXPECT_STREQ(text, "ab-c");
    EXPECT_EQ(VLIBCStrReplace(text, nullptr, "x", nullptr, sizeof text), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// Each character of the delimiter text separates by itself. ",a;b," holds three delimiters, so
// VLIBCStrSep gives four pieces, two of them empty, and VLIBCStrTok two. An empty text is one
// empty piece for the first and no piece for the second.
TEST_F(ListOut, SepKeepsEmptyPiecesTokDropsThem) {
    struct Case {
        const char *in;
        const char *delims;
        Strings sep;
        Strings tok;
    } const cases[] = {
        {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
        {",a;b,", ",;", {"", "a", "b", ""}, {"a", "b"}},
        {"", ",", {""}, {}},
        {"abc", ",", {"abc"}, {"abc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Cleared before each call, so that Items shows the pieces of that call alone.
        VLIBCSzListClear(l_);
        EXPECT_EQ(VLIBCStrSep(c.in, c.delims, &l_), static_cast<int>(c.sep.size()));
        EXPECT_EQ(Items(l_), c.sep);
        VLIBCSzListClear(l_);
        EXPECT_EQ(VLIBCStrTok(c.in, c.delims, &l_), static_cast<int>(c.tok.size()));
        EXPECT_EQ(Items(l_), c.tok);
    }
    EXPECT_EQ(VLIBCStrSep(nullptr, ",", &l_), -1);
    EXPECT_EQ(VLIBCStrTok("a", nullptr, &l_), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

TEST(StrTokNext, WalksNonEmptyPieces) {
    char text[] = ",,a,b,,c,";
    // The cursor is the only state the caller carries from one call to the next.
    char *cursor = text;
    Strings got;
    while (char *piece = VLIBCStrTokNext(&cursor, ",")) got.emplace_back(piece);
    EXPECT_EQ(got, (Strings{"a", "b", "c"}));
    // Asking again after the end gives null again, so a loop may safely call once too often.
    EXPECT_EQ(VLIBCStrTokNext(&cursor, ","), nullptr);
    EXPECT_EQ(VLIBCStrTokNext(nullptr, ","), nullptr);
}

// Splits at the first '=' and trims both halves, taking enclosing quotes off the value. An empty
// value is allowed, but an empty or blank key is an error, and a failed call leaves the list
// empty. Success is 0 here, not the number of pieces.
TEST_F(ListOut, SepPair) {
    struct Case {
        const char *in;
        int rc;
        Strings items;
    } const cases[] = {
        {" k = v ", 0, {"k", "v"}},
        {"k=", 0, {"k", ""}},
        {"k=\"a=b\"", 0, {"k", "a=b"}},  // split at the first '='
        {"k", -1, {}},
        {"=v", -1, {}},
        {"  =v", -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        VLIBCSzListClear(l_);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCStrSepPair(c.in, &l_), c.rc);
        EXPECT_EQ(Items(l_), c.items);
        EXPECT_EQ(VLIBCErrGet(), c.rc < 0 ? vlibc::kErrBadParam : 0);
    }
}

TEST(StrFormat, FormatsAnyLength) {
    // The format adds 4 characters, so the results are 4, 14, 259, 260 and 5004 long. The number
    // after the text shows that the later argument is still read correctly when the text is long.
    for (size_t len : {0u, 10u, 255u, 256u, 5000u}) {
        SCOPED_TRACE(len);
        const std::string arg(len, 'y');
        char *s = VLIBCStrFormat("<%s>%d", arg.c_str(), 42);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), "<" + arg + ">42");
        // The result belongs to the caller and is released with VLIBCStrFree.
        VLIBCStrFree(s);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat"
    EXPECT_EQ(VLIBCStrFormat(nullptr), nullptr);
#pragma GCC diagnostic pop
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_STREQ(VLIBCErrGetFile(), "string_get_set");
}

TEST(StrBackslashEscape, EscapesEveryCharacterAndCutsWhenSmall) {
    struct Case {
        const char *in;
        int size;
        int rc;
        const char *out;
    } const cases[] = {
        {"ab", 5, 0, "\\a\\b"}, {"", 1, 0, ""},    {"a'b", 16, 0, "\\a\\'\\b"},
        {"ab", 4, -1, "\\a\\"}, {"ab", 1, -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char dest[16] = "untouched";
        EXPECT_EQ(VLIBCStrBackslashEscape(c.in, dest, c.size), c.rc);
        EXPECT_STREQ(dest, c.out);
    }
    char dest[4];
    EXPECT_EQ(VLIBCStrBackslashEscape(nullptr, dest, sizeof dest), -1);
    // Size 0 leaves no room even for the closing zero.
    EXPECT_EQ(VLIBCStrBackslashEscape("a", dest, 0), -1);
}

TEST(UnicodeCaseCmp, Table) {
    // The literals with \x9F are split before the 'e', because a hex escape takes in all hex
    // digits that follow it and 'e' is one.
    struct Case {
        const char *a;
        const char *b;
        int rc;
    } const cases[] = {
        {"abc", "ABC", 0},
        {"abc", "abd", -1},
        {"ABD", "abc", 1},
        {"", "", 0},
        {"", "a", -1},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", 0},                       // ß upper-cases to SS
        {"\xC3\xA4pfel", "\xC3\x84PFEL", 0},  // äpfel / ÄPFEL
        {"\xC3\xA4", "b", -1},                // collation order, not byte order
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.rc);
        // Swapping the arguments must turn the order round. This also covers the case of ä against
        // "b", where the first byte of ä (C3) is greater than 'b' (62) although ä sorts first.
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.b, c.a), -c.rc);
    }
}

TEST(UnicodeCaseCmp, Failures) {
    struct Case {
        const char *a;
        const char *b;
        int err;
    } const cases[] = {
        {nullptr, "a", vlibc::kErrBadParam},
        {"a", nullptr, vlibc::kErrBadParam},
        {"\xFF", "a", vlibc::kErrConvert},
        {"a", "\xC3", vlibc::kErrConvert},
    };
    for (const auto &c : cases) {
        VLIBCErrSetCode(0);
        // A failure is -2, since -1 already means "less than". \xFF never occurs in UTF-8, and
        // \xC3 alone is the start of a two-byte character.
        EXPECT_EQ(VLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(VLIBCErrGet(), c.err);
        EXPECT_STREQ(VLIBCErrGetFile(), "unicode_utf8str_case_cmp");
    }
}

// The return value is the full length in bytes without the closing zero, even when the result does
// not fit. "abc" with size 3 returns 3 and an empty dest, so a result not smaller than the size
// means that nothing was stored. The output can be longer than the input: \xC7\xB0 has 2 bytes,
// its upper case 3.
TEST(UnicodeUpper, Table) {
    struct Case {
        const char *in;
        int size;
        int rc;
        const char *out;
    } const cases[] = {
        {"abc", 8, 3, "ABC"},
        {"abc", 4, 3, "ABC"},
        {"abc", 3, 3, ""},  // does not fit: empty, length still told
        {"", 8, 0, ""},
        {"stra\xC3\x9F"
         "e",
         16, 7, "STRASSE"},
        {"\xC3\xA4\xC3\xB6", 16, 4, "\xC3\x84\xC3\x96"},
        {"\xC7\xB0", 16, 3, "J\xCC\x8C"},  // one code point becomes two
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        char dest[16] = "untouched";
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.in, dest, c.size), c.rc);
        EXPECT_STREQ(dest, c.out);
        EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(c.in, nullptr, 0), c.rc);  // size 0 measures
    }
    char dest[8];
    VLIBCErrSetCode(0);
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper(nullptr, dest, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("a", dest, -1), -1);
    // A null destination is accepted only together with size 0.
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("a", nullptr, 8), -1);
    // The first two bytes of a three-byte character: input that breaks off is a conversion error
    // and not a shorter result.
    EXPECT_EQ(VLIBCUnicodeUTF8StrUpper("\xE2\x82", dest, 8), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrConvert);
}

// Counts code points, not bytes: ä and € take 2 + 3 bytes and count 2. The emoji with '!' also
// counts 2, although it would take two UTF-16 units by itself. Bad bytes after valid ones fail the
// whole call; there is no partial count.
TEST(UnicodeCountChar, Table) {
    struct Case {
        const char *in;
        int rc;
        int err;
    } const cases[] = {
        {"", 0, 0},
        {"abc", 3, 0},
        {"\xC3\xA4\xE2\x82\xAC", 2, 0},  // ä €
        {"\xF0\x9F\x98\x80!", 2, 0},     // one code point outside the BMP
        {"a\xFF", -1, vlibc::kErrConvert},
        {nullptr, -1, vlibc::kErrBadParam},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rc);
        VLIBCErrSetCode(0);
        EXPECT_EQ(VLIBCUnicodeUTF8StrCountChar(c.in), c.rc);
        EXPECT_EQ(VLIBCErrGet(), c.err);
    }
}

}  // namespace
