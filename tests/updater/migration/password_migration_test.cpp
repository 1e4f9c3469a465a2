// Stored notification passwords, each action run inside a virtual appliance. The expected
// encodings are computed in this process with the same (built-in) key inputs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/file_kv.h"
#include "corelib/file_section.h"

#include "platform/encoding_base64.h"
#include "platform/password_crypt.h"
#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/password_migration.h"

namespace {

using migration_test::Put;

std::string Current(const std::string &plain) {
    char out[4096];
    return VLIBCryptSzEncrypt(plain.c_str(), out, sizeof out) ? out : "(null)";
}

// The older layout: the scrambled text up to its first zero byte and one zero byte,
// encoded up to a group that begins with the zero byte.
std::string Old(const std::string &plain) {
    char scrambled[4096];
    EXPECT_EQ(VEXAStrCrypt(plain.c_str(), scrambled, sizeof scrambled), 0);
    char out[4096];
    const int len = static_cast<int>(std::strlen(scrambled)) + 1;
    EXPECT_GE(
        VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(scrambled), len, out, sizeof out, 1),
        0);
    return out;
}

// Whether the scrambled form of `plain` holds no zero byte (the layouts agree only then).
bool ScramblesWithoutZero(const std::string &plain) {
    char scrambled[4096];
    return VEXAStrCrypt(plain.c_str(), scrambled, sizeof scrambled) == 0 &&
           std::strlen(scrambled) == plain.size();
}

// The scrambled bytes of `plain`, all of them (zero bytes included).
std::string Scrambled(const std::string &plain) {
    std::string out(plain.size() + 1, '\0');
    int size = static_cast<int>(out.size());
    if (!plain.empty()) {
        EXPECT_EQ(VEXABufCrypt(reinterpret_cast<const unsigned char *>(plain.data()),
                               static_cast<int>(plain.size()), reinterpret_cast<unsigned char *>(out.data()),
                               &size),
                  0);
    }
    out.resize(plain.size());
    return out;
}

// The older layout of `plain` with every scrambled byte kept: the scrambled bytes, and a
// zero byte unless their count is a multiple of three. The same text as Old() whenever the
// scrambled bytes hold no zero byte.
std::string OldWhole(const std::string &plain) {
    std::string bytes = Scrambled(plain);
    if (bytes.size() % 3 != 0) bytes.push_back('\0');
    char out[4096];
    EXPECT_GE(VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(bytes.data()),
                                       static_cast<int>(bytes.size()), out, sizeof out, 0),
              0);
    return out;
}

// The one kind of password a stored value cannot carry through a repeated run: its
// scrambled bytes end in a zero byte and their count is 0 or 2 modulo three, so that its
// current layout is also the older layout of the password one byte shorter.
bool ReadsAsOlderLayout(const std::string &plain) {
    const std::string s = Scrambled(plain);
    return !s.empty() && s.back() == '\0' && s.size() % 3 != 1;
}

class PasswordMigration : public migration_test::MigrationTest {
protected:
    // No syslog line of the run shows `secret`.
    ::testing::AssertionResult NeverLogged(const std::string &secret) {
        for (const appliance::SyslogLine &l : app_->syslog())
            if (l.text.find(secret) != std::string::npos) return ::testing::AssertionFailure() << l.text;
        return ::testing::AssertionSuccess();
    }
};

// Passwords of every length class of the older layout (3n, 3n+1, 3n+2 scrambled bytes).
const std::vector<std::string> kPasswords = {"abc", "s3cret!", "pass word=\"x\"", "Zz", "longer-password-42"};

TEST_F(PasswordMigration, PlainPasswordThroughBothLayoutsEndsInTheCurrentOne) {
    for (const std::string &plain : kPasswords) {
        SCOPED_TRACE(plain);
        ASSERT_TRUE(ScramblesWithoutZero(plain));
        Begin({Put("/etc/vexainfo.conf", "supportraid=\"yes\"\neventpass=\"" + plain + "\"\nx=\"1\"\n")});
        EXPECT_EQ(Action(UpdateEventPassToCrypted), 0);
        EXPECT_EQ(File("/etc/vexainfo.conf"),
                  "supportraid=\"yes\"\nx=\"1\"\neventpasscrypted=\"" + Old(plain) + "\"\n");
        EXPECT_EQ(Action(UpdateEventPassRecode), 0);
        EXPECT_EQ(File("/etc/vexainfo.conf"),
                  "supportraid=\"yes\"\nx=\"1\"\neventpasscrypted=\"" + Current(plain) + "\"\n");
        // Once more: a value in the current layout is encoded to the same text.
        EXPECT_EQ(Action(UpdateEventPassRecode), 0);
        EXPECT_EQ(File("/etc/vexainfo.conf"),
                  "supportraid=\"yes\"\nx=\"1\"\neventpasscrypted=\"" + Current(plain) + "\"\n");
        EXPECT_TRUE(NeverLogged(plain));
        EXPECT_TRUE(Lines().empty());
    }
}

TEST_F(PasswordMigration, NothingToDoWithoutAStoredPassword) {
    const std::string vexainfo = "supportraid=\"yes\"\n";
    Begin(
        {Put("/etc/vexainfo.conf", vexainfo), Put("/usr/vexa/etc/vexasms.conf", "[other]\npasswd=\"x\"\n")});
    EXPECT_EQ(Action(UpdateEventPassToCrypted), 0);
    EXPECT_EQ(Action(UpdateEventPassRecode), 0);
    EXPECT_EQ(Action(UpdateSmsPasswd), 0);
    EXPECT_EQ(File("/etc/vexainfo.conf"), vexainfo);
    EXPECT_EQ(File("/usr/vexa/etc/vexasms.conf"), "[other]\npasswd=\"x\"\n");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PasswordMigration, InvalidBase64IsLeftUntouched) {
    const std::string vexainfo = "eventpasscrypted=\"not base64!\"\n";
    const std::string sms = "[vexasms]\nuser=\"u\"\npasswd=\"abc\"\n";  // not a whole group of four
    Begin({Put("/etc/vexainfo.conf", vexainfo), Put("/usr/vexa/etc/vexasms.conf", sms)});
    EXPECT_EQ(Action(UpdateEventPassRecode), -1);
    EXPECT_EQ(Action(UpdateSmsPasswd), -1);
    EXPECT_EQ(File("/etc/vexainfo.conf"), vexainfo);
    EXPECT_EQ(File("/usr/vexa/etc/vexasms.conf"), sms);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"VEXAEncodingBase64Decode failed",
                                                 "VEXAEncodingBase64Decode failed"}));
}

TEST_F(PasswordMigration, SmsPasswordIsRecoded) {
    const std::string plain = "gateway#1";
    ASSERT_TRUE(ScramblesWithoutZero(plain));
    Begin({Put("/usr/vexa/etc/vexasms.conf",
               "[vexasms]\nuser=\"u\"\npasswd=\"" + Old(plain) + "\"\n[other]\npasswd=\"keep\"\n")});
    EXPECT_EQ(Action(UpdateSmsPasswd), 0);
    // The section is written back from its string hash, in the hash's slot order.
    EXPECT_EQ(File("/usr/vexa/etc/vexasms.conf"),
              "[vexasms]\npasswd=\"" + Current(plain) + "\"\nuser=\"u\"\n[other]\npasswd=\"keep\"\n");
    EXPECT_TRUE(NeverLogged(plain));
}

// Thousands of random passwords through the runs an update makes of these actions: the
// update's "all" (the plain password made the older layout and then recoded; the SMS
// password recoded from the older layout), then the first boot's before_service_start with
// the same old build, twice more (the plain one is gone by then: only the recodes run).
// After every run both stored values are the current layout of the password, for every
// password whose scrambled bytes hold zero bytes as well; the only exception is the kind
// the layouts cannot tell apart (ReadsAsOlderLayout), which comes out one byte shorter.
TEST_F(PasswordMigration, EveryPasswordSurvivesRepeatedRuns) {
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> length(8, 16);
    std::uniform_int_distribution<int> character(0x20, 0x7e);
    std::vector<std::string> passwords;
    int with_zero = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string p(static_cast<size_t>(length(random)), ' ');
        for (char &c : p) c = static_cast<char>(character(random));
        if (Scrambled(p).find('\0') != std::string::npos) ++with_zero;
        passwords.push_back(p);
    }
    // The sample holds the passwords the first-zero reading cut.
    ASSERT_GT(with_zero, 30);

    Begin({Put("/usr/vexa/etc/.keep", "")});
    const appliance::RunResult r = app_->RunFunction([&passwords] {
        std::ostringstream out;
        for (size_t i = 0; i < passwords.size(); ++i) {
            const std::string &p = passwords[i];
            FILE *f = std::fopen("/etc/vexainfo.conf", "w");
            FILE *g = std::fopen("/usr/vexa/etc/vexasms.conf", "w");
            if (!f || !g) return 3;
            std::fprintf(f, "supportraid=\"yes\"\neventpass=\"%s\"\n", p.c_str());
            std::fprintf(g, "[vexasms]\npasswd=\"%s\"\n", OldWhole(p).c_str());
            if (std::fclose(f) != 0 || std::fclose(g) != 0) return 4;
            for (int run = 1; run <= 3; ++run) {
                const int results[] = {UpdateEventPassToCrypted(), UpdateEventPassRecode(),
                                       UpdateSmsPasswd()};
                char event[4096] = {};
                char sms[4096] = {};
                (void)VLIBCFileGetKeyValue("/etc/vexainfo.conf", "eventpasscrypted", event, sizeof event, 0);
                (void)VLIBCFileGetSectionValue("/usr/vexa/etc/vexasms.conf", "vexasms", "passwd", sms,
                                               sizeof sms);
                out << i << " " << run << " " << results[0] << results[1] << results[2] << " "
                    << (event == Current(p)                           ? "="
                        : event == Current(p.substr(0, p.size() - 1)) ? "-"
                                                                      : "?")
                    << (sms == Current(p)                           ? "="
                        : sms == Current(p.substr(0, p.size() - 1)) ? "-"
                                                                    : "?")
                    << "\n";
            }
        }
        std::fputs(out.str().c_str(), stdout);
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    std::istringstream lines(r.out);
    int checked = 0;
    int unreadable = 0;
    for (std::string line; std::getline(lines, line); ++checked) {
        size_t i = 0;
        int run = 0;
        char results[4] = {};
        char outcome[3] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%zu %d %3s %2s", &i, &run, results, outcome), 4) << line;
        ASSERT_LT(i, passwords.size());
        const std::string &p = passwords[i];
        SCOPED_TRACE("password " + std::to_string(i) + " (" + std::to_string(p.size()) +
                     " characters), run " + std::to_string(run));
        EXPECT_STREQ(results, "000");
        if (!ReadsAsOlderLayout(p)) {
            EXPECT_STREQ(outcome, "==");
            continue;
        }
        ++unreadable;
        // Taken as the older layout: the byte the zero stands for is lost, at the first run
        // already when the count of scrambled bytes is a multiple of three (the older
        // layout then has no zero byte of its own after them).
        EXPECT_STREQ(outcome, run == 1 && p.size() % 3 != 0 ? "==" : "--");
    }
    EXPECT_EQ(checked, 3 * 3000);
    std::printf("%d of %zu passwords scramble to a zero byte; %d read as the older layout\n", with_zero,
                passwords.size(), unreadable / 3);
}

}  // namespace
