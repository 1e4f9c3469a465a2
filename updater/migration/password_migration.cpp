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

// The current encoded form of an encoded value in either layout: decode, unscramble up to
// the first zero byte (the plain password), encode again. False after logging the step
// that failed.
bool Recode(const char *encoded, char *out, int out_size) {
    const size_t len = std::strlen(encoded);
    // One byte more than the decoded bytes can ever fill, so the result is terminated.
    std::unique_ptr<unsigned char[]> decoded(new (std::nothrow) unsigned char[len + 1]());
    int decoded_size = static_cast<int>(len);
    if (!decoded || !VEXAEncodingBase64Decode(encoded, static_cast<int>(len), decoded.get(), &decoded_size)) {
        VLOG_ERR("VEXAEncodingBase64Decode failed");
        return false;
    }
    SecretBuffer<4096> plain;
    const bool unscrambled =
        VEXAStrCrypt(reinterpret_cast<const char *>(decoded.get()), plain.data, sizeof plain.data) == 0;
    explicit_bzero(decoded.get(), len + 1);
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
    if (VEXAStrCrypt(plain.data, scrambled.data, sizeof scrambled.data) != 0) return -1;
    // The older layout: the scrambled text up to its first zero byte and one zero byte,
    // encoded up to a group that would begin with that zero byte.
    char encoded[3072];
    const int scrambled_len = static_cast<int>(std::strlen(scrambled.data)) + 1;
    if (VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(scrambled.data), scrambled_len,
                                 encoded, sizeof encoded, 1) < 0)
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
