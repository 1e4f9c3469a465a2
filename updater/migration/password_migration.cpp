// Stored notification passwords: the plain event password replaced by its encoded form,
// and the encoded event and SMS passwords brought from the older layout into the current
// one. No password is logged; each action writes only as its last step, so a failure
// leaves the stored value as it was.
#include "updater/migration/password_migration.h"

#include <cstring>
#include <memory>
#include <new>

#include "corelib/file_kv.h"
#include "corelib/file_section.h"
#include "corelib/info_kv.h"
#include "corelib/log.h"
#include "platform/encoding_base64.h"
#include "platform/password_crypt.h"

namespace {

constexpr const char *kModule = "updater_lib";
constexpr const char *kSmsConf = "/usr/vexa/etc/vexasms.conf";
constexpr const char *kQuotedFormat = "%s=\"%s\"\n";

// Clears a password buffer before it goes out of scope.
template <size_t N>
struct SecretBuffer {
    char data[N] = {};
    ~SecretBuffer() { explicit_bzero(data, sizeof data); }
};

// How many of the `n` decoded bytes of a stored value are the scrambled password. The
// older layout ends the scrambled bytes with one zero byte whenever their count is not a
// multiple of three, so that the decoded count is then 0 or 2 modulo three; the current
// layout holds the scrambled bytes alone. A scrambled password may itself hold zero bytes
// anywhere, so the count is carried through and never taken from the first zero byte.
// (A value in the current layout whose scrambled bytes end in a zero byte and whose count
// is 0 or 2 modulo three reads exactly as the older layout of the password one byte
// shorter: the two cannot be told apart, and it is taken as the older layout.)
int ScrambledLength(const unsigned char *decoded, int n) {
    if (n > 0 && decoded[n - 1] == 0 && n % 3 != 1) return n - 1;
    return n;
}

// The current encoded form of an encoded value in either layout: decode, unscramble the
// scrambled bytes (the plain password), encode again. False after logging the step that
// failed.
bool Recode(const char *encoded, char *out, int out_size) {
    const size_t len = std::strlen(encoded);
    std::unique_ptr<unsigned char[]> decoded(new (std::nothrow) unsigned char[len + 1]());
    int decoded_size = static_cast<int>(len);
    if (!decoded || !VEXAEncodingBase64Decode(encoded, static_cast<int>(len), decoded.get(), &decoded_size)) {
        VLOG_ERR("VEXAEncodingBase64Decode failed");
        return false;
    }
    const int scrambled_len = ScrambledLength(decoded.get(), decoded_size);
    SecretBuffer<4096> plain;
    int plain_size = static_cast<int>(sizeof plain.data) - 1;  // room for the terminator
    const bool unscrambled =
        scrambled_len == 0 || VEXABufCrypt(decoded.get(), scrambled_len,
                                           reinterpret_cast<unsigned char *>(plain.data), &plain_size) == 0;
    explicit_bzero(decoded.get(), len + 1);
    // A password is a text: should the value hold a zero byte inside it, the text ends
    // there, as it always has.
    if (unscrambled) plain.data[scrambled_len] = '\0';
    if (!unscrambled || VLIBCryptSzEncrypt(plain.data, out, out_size) == nullptr) {
        VLOG_ERR("VLIBCryptSzEncrypt failed");
        return false;
    }
    return true;
}

}  // namespace

int UpdateEventPassToCrypted() {
    SecretBuffer<4095> plain;
    if (VLIBCFileGetKeyValue(kInfoConfPath, "eventpass", plain.data, sizeof plain.data, 0) <= 0) return 0;
    SecretBuffer<4095> scrambled;
    const int len = static_cast<int>(std::strlen(plain.data));
    int scrambled_size = static_cast<int>(sizeof scrambled.data) - 1;  // a zero byte after it
    if (len > 0 && VEXABufCrypt(reinterpret_cast<const unsigned char *>(plain.data), len,
                                reinterpret_cast<unsigned char *>(scrambled.data), &scrambled_size) != 0)
        return -1;
    // The older layout: the scrambled bytes and one zero byte, encoded up to a group that
    // would begin with that zero byte. All of the scrambled bytes, including any zero byte
    // among them (ScrambledLength reads them back so); for bytes without one this is the
    // older layout as it always was.
    char encoded[3072];
    const int encoded_len = len % 3 == 0 ? len : len + 1;
    if (VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(scrambled.data), encoded_len,
                                 encoded, sizeof encoded, 0) < 0)
        return -1;
    if (VLIBCFileSetKeyValue(kInfoConfPath, "eventpasscrypted", encoded, kQuotedFormat) != 1) {
        VLOG_ERR("VLIBCFileSetKeyValue failed");
        return -1;
    }
    if (VLIBCFileRemoveKey(kInfoConfPath, "eventpass") < 0) {
        VLOG_ERR("VLIBCFileRemoveKey failed");
        return -1;
    }
    return 0;
}

int UpdateEventPassRecode() {
    char encoded[4096];
    if (VLIBCFileGetKeyValue(kInfoConfPath, "eventpasscrypted", encoded, sizeof encoded, 0) < 1) return 0;
    char recoded[4096];
    if (!Recode(encoded, recoded, sizeof recoded)) return -1;
    if (VLIBCFileSetKeyValue(kInfoConfPath, "eventpasscrypted", recoded, kQuotedFormat) != 1) {
        VLOG_ERR("VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}

int UpdateSmsPasswd() {
    char encoded[4095];
    if (VLIBCFileGetSectionValue(kSmsConf, "vexasms", "passwd", encoded, sizeof encoded) != 0) return 0;
    char recoded[4095];
    if (!Recode(encoded, recoded, sizeof recoded)) return -1;
    if (VLIBCFileSetSectionValue(kSmsConf, "vexasms", "passwd", recoded, kQuotedFormat) != 0) {
        VLOG_ERR("VLIBCFileSetKeyValue failed");
        return -1;
    }
    return 0;
}
