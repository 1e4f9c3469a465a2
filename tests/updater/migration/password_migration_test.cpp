// Stored notification passwords, each action run inside a virtual appliance. The expected
// encodings are computed in this process with the same (built-in) key inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
