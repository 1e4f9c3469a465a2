// The password scrambler and the stored encoded form. Computed on this machine with the
// built-in key inputs (it has no "/etc.defaults/vexainfo.conf"), and inside a virtual
// appliance where the factory settings name other key inputs.
#include "platform/password_crypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/updater_appliance.h"

namespace {

std::string Scrambled(const std::string &in) {
    std::string out(in.size(), '\0');
    int size = static_cast<int>(out.size());
    EXPECT_EQ(VEXABufCrypt(reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size()),
                           reinterpret_cast<unsigned char *>(out.data()), &size),
              0);
    EXPECT_EQ(size, static_cast<int>(in.size()));
    return out;
}

std::string Encrypted(const std::string &plain) {
    char out[4096];
    const char *r = VLIBCryptSzEncrypt(plain.c_str(), out, sizeof out);
    return r ? std::string(r) : "(null)";
}

TEST(PasswordScrambler, ScramblingTwiceGivesTheInputBack) {
    // Long enough for the block counter to wrap (65536 bytes), with every byte value.
    std::string in(70000, '\0');
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    const std::string once = Scrambled(in);
    EXPECT_NE(once, in);
    EXPECT_EQ(Scrambled(once), in);
}

TEST(PasswordScrambler, EachPositionIsAPermutationWithoutFixedPoints) {
    for (const size_t position : {0u, 1u, 255u, 256u, 300u}) {
        SCOPED_TRACE(position);
        std::set<unsigned char> seen;
        for (int x = 0; x < 256; ++x) {
            std::string in(position + 1, 'a');
            in[position] = static_cast<char>(x);
            const unsigned char y = static_cast<unsigned char>(Scrambled(in)[position]);
            EXPECT_NE(y, x);
            seen.insert(y);
        }
        EXPECT_EQ(seen.size(), 256u);
    }
}

// Values already stored on appliances must keep decoding: the key inputs, the shuffle and
// the layout are pinned by these answers (worked out apart from this code, from the
// rotor formula, the DES hash of the built-in key inputs and standard Base64).
TEST(PasswordScrambler, KnownAnswers) {
    EXPECT_EQ(Encrypted(""), "");
    const std::string secret = Encrypted("s3cret!");
    EXPECT_EQ(secret.size(), 12u);
    EXPECT_EQ(secret, "nz+ao1KNEw==");
    EXPECT_EQ(Encrypted("a"), "AQ==");
}

TEST(PasswordScrambler, BufferRules) {
    char out[16];
    VLIBCErrSetCode(0);
    EXPECT_EQ(VEXAStrCrypt("abcd", out, 4), -1);  // the text must be shorter than the size
    EXPECT_EQ(VEXAStrCrypt("abcd", out, 5), 0);
    EXPECT_EQ(std::strlen(out) <= 4, true);
    EXPECT_EQ(VEXAStrCrypt(nullptr, out, 5), -1);
    int size = 3;
    unsigned char buf[8];
    EXPECT_EQ(VEXABufCrypt(reinterpret_cast<const unsigned char *>("abcd"), 4, buf, &size), -1);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(VEXABufCrypt(nullptr, 4, buf, &size), -1);

    // The Base64 text of n bytes needs 4 * ((n + 2) / 3) + 1 bytes with its terminator.
    EXPECT_NE(VLIBCryptSzEncrypt("abcd", out, 9), nullptr);
    EXPECT_EQ(std::strlen(out), 8u);
    EXPECT_EQ(VLIBCryptSzEncrypt("abcd", out, 8), nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBufferTooSmall);
    EXPECT_EQ(VLIBCryptSzEncrypt(nullptr, out, 12), nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
    EXPECT_EQ(VLIBCryptSzEncrypt("abcd", nullptr, 12), nullptr);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

class PasswordKeySettingTest : public updater_e2e::UpdaterApplianceTest {};

// The key inputs are settings of the factory file; the built-in values apply without them.
TEST_F(PasswordKeySettingTest, FactorySettingsChooseTheKey) {
    const std::string builtin = Encrypted("s3cret!");
    struct Case {
        const char *name;
        std::string defaults;
        bool same;
        bool ok;
    } cases[] = {
        {"no key settings", "supportraid=\"yes\"\n", true, true},
        {"the built-in values written out", "crypt_key_phrase=\"VOSnotify\"\ncrypt_key_salt=\"vx\"\n", true,
         true},
        {"another phrase", "crypt_key_phrase=\"other phrase\"\n", false, true},
        {"another salt", "crypt_key_salt=\"ab\"\n", false, true},
        {"a salt the hash refuses", "crypt_key_salt=\"!!\"\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartWithFiles({updater_e2e::Put("/etc.defaults/vexainfo.conf", c.defaults)});
        const appliance::RunResult r = Call([] {
            char out[64];
            const char *encoded = VLIBCryptSzEncrypt("s3cret!", out, sizeof out);
            std::printf("%s", encoded ? encoded : "(null)");
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.Describe();
        if (!c.ok) {
            EXPECT_EQ(r.out, "(null)");
        } else {
            EXPECT_EQ(r.out == builtin, c.same) << r.out;
        }
        for (const appliance::SyslogLine &l : app_->syslog())
            EXPECT_EQ(l.text.find("s3cret"), std::string::npos) << l.text;
    }
}

}  // namespace
