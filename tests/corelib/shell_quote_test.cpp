/*
 * Checks the two functions that turn a text into one word of a shell command: ShellQuote puts
 * single quotes around it, ShellWord does so only where the plain text would not do. Two tables
 * fix the exact output, and the last test sends both forms through a real shell and compares what
 * comes back.
 */
#include "corelib/shell_quote.h"

#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(ShellQuote, WrapsInSingleQuotes) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds \' and
    // opens them again: a'b becomes 'a'\''b'.
    const Case cases[] = {
        {"abc", "'abc'"},       {"", "''"},           {"my prog", "'my prog'"}, {"a'b", "'a'\\''b'"},
        {"''", "''\\'''\\'''"}, {"$(id)", "'$(id)'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShellQuote(c.in), c.out);
    }
}

TEST(ShellWord, LeavesPlainWordsAsTheyStandAndQuotesTheRest) {
    struct Case {
        const char *in;
        const char *out;
    };
    // An empty text needs quotes, or the word would vanish from the command; bytes outside ASCII
    // are quoted too.
    const Case cases[] = {
        {"/volume1/vexab@ckup", "/volume1/vexab@ckup"},
        {"grub_cksum.vexa", "grub_cksum.vexa"},
        {"a-b+c,d:e%f=g", "a-b+c,d:e%f=g"},
        {"", "''"},
        {"/volume 1", "'/volume 1'"},
        {"~root", "'~root'"},
        {"a*", "'a*'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ShellWord(c.in), c.out);
    }
}

// The shell must hand every text back as one word, byte for byte, and run nothing of it.
TEST(ShellQuote, ShellReadsBackTheExactTextAndRunsNothing) {
    vos_test::ScopedTempDir dir;
    const std::string marker = dir.Join("ran");
    const std::string texts[] = {
        "plain",
        "two words",
        "it's",
        "x'; touch " + marker + "; '",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "a\"b\\c",
        "tab\there\nnewline",
        "*",
        "-n",
        "; | & > < ( ) { } ! ~ #",
        "/volume1/vexab@ckup",
        "a=b",
        "",
    };
    for (const std::string &text : texts) {
        for (const std::string &word : {ShellQuote(text), ShellWord(text)}) {
            SCOPED_TRACE(text + " as " + word);
            // The text follows the format, so "-n" is not read as an option, and no line feed is
            // added to the output.
            const std::string cmd = "printf '%s' " + word;
            FILE *p = ::popen(cmd.c_str(), "re");
            ASSERT_NE(p, nullptr);
            std::string got;
            char buf[256];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
            EXPECT_EQ(::pclose(p), 0);
            EXPECT_EQ(got, text);
        }
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a quoted text was run";
}

}  // namespace
