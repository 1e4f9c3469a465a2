/*
 * Turns a plain password into printable text by scrambling its bytes and encoding the result as
 * Base64 into the caller's buffer. Arguments and the output size are checked before anything is
 * allocated.
 */
#include <syslog.h>

#include <cstring>
#include <memory>
#include <new>

#include "corelib/err.h"
#include "platform/encoding_base64.h"
#include "platform/password_crypt.h"

namespace {
constexpr const char *kModule = "crypt_sz_encrypt";
}

char *VLIBCryptSzEncrypt(const char *plain, char *out, int size) {
    if (plain == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kModule, __LINE__, plain ? "out" : "plain",
               size);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
    // A 5-character password needs 4 * ((5 + 2) / 3) + 1 = 9 bytes, an empty one 1. The length cap
    // also keeps the int casts below in range.
    const size_t len = std::strlen(plain);
    // The Base64 text and its terminator; a password this long is refused anyway.
    if (len > (1u << 28) || size <= 0 || static_cast<size_t>(size) < 4 * ((len + 2) / 3) + 1) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> scrambled(new (std::nothrow) unsigned char[len + 1]);
    if (!scrambled) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        return nullptr;
    }
    // Goes in as the buffer's size; the value it holds after the call is the number of bytes
    // encoded.
    int scrambled_len = static_cast<int>(len + 1);
    if (VEXABufCrypt(reinterpret_cast<const unsigned char *>(plain), static_cast<int>(len), scrambled.get(),
                     &scrambled_len) != 0)
        return nullptr;
    // Every scrambled byte is encoded, a zero byte among them too.
    if (VEXAEncodingBase64Encode(scrambled.get(), scrambled_len, out, size, 0) < 0) return nullptr;
    return out;
}
