#include "platform/password_crypt.h"

#include <crypt.h>
#include <syslog.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "platform/encoding_base64.h"

namespace {
constexpr const char *kFactorySettings = "/etc.defaults/vexainfo.conf";
// Built-in key inputs, used while the factory settings name none.
constexpr const char *kDefaultPhrase = "VOSnotify";
constexpr const char *kDefaultSalt = "vx";

constexpr int kRotorSize = 256;
constexpr int kKeyLength = 13;

struct Rotors {
    std::array<uint8_t, kRotorSize> rotor;
    std::array<uint8_t, kRotorSize> reflector;
    std::array<uint8_t, kRotorSize> inverse;
};

// A key input from the factory settings, or the built-in value when it is not set there.
void KeyInput(const char *key, const char *builtin, char *buf, int size) {
    if (VLIBCFileGetKeyValue(kFactorySettings, key, buf, size, 0) < 2)
        std::snprintf(buf, static_cast<size_t>(size), "%s", builtin);
}

// The 13-character key: the traditional DES password hash of the phrase. False when the
// hash function refuses (for example a salt outside its alphabet).
bool MakeKey(char key[kKeyLength + 1]) {
    char phrase[128];
    char salt[16];
    KeyInput(kCryptKeyPhraseKey, kDefaultPhrase, phrase, sizeof phrase);
    KeyInput(kCryptKeySaltKey, kDefaultSalt, salt, sizeof salt);
    const char *hash = ::crypt(phrase, salt);
    if (hash == nullptr || std::strlen(hash) != kKeyLength || hash[0] == '*') return false;
    std::memcpy(key, hash, kKeyLength + 1);
    return true;
}

// The shuffle of the crypt(1) rotor machine, with the reflector's pairing kept in a table
// of its own: every byte value is paired with exactly one other, and the pairing always
// finds a free partner (an even number of values is free before every step).
void Shuffle(const char key[kKeyLength], Rotors *r) {
    uint32_t seed = 123;
    for (int i = 0; i < kKeyLength; ++i)
        seed = seed * static_cast<uint8_t>(key[i]) + static_cast<uint32_t>(i);
    std::array<bool, kRotorSize> paired{};
    for (int i = 0; i < kRotorSize; ++i) r->rotor[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < kRotorSize; ++i) {
        seed = 5 * seed + static_cast<uint8_t>(key[i % kKeyLength]);
        uint32_t random = seed % 65521;
        const int k = kRotorSize - 1 - i;
        int ic = static_cast<int>((random & 0xFF) % static_cast<uint32_t>(k + 1));
        random >>= 8;
        std::swap(r->rotor[k], r->rotor[ic]);
        if (paired[k]) continue;
        // k > 0 here: value 0 is always paired by the time k reaches it.
        ic = static_cast<int>((random & 0xFF) % static_cast<uint32_t>(k));
        while (paired[ic]) ic = (ic + 1) % k;
        r->reflector[k] = static_cast<uint8_t>(ic);
        r->reflector[ic] = static_cast<uint8_t>(k);
        paired[k] = paired[ic] = true;
    }
    for (int i = 0; i < kRotorSize; ++i) r->inverse[r->rotor[i]] = static_cast<uint8_t>(i);
}

void Scramble(const Rotors &r, const unsigned char *in, int len, unsigned char *out) {
    for (int k = 0; k < len; ++k) {
        const unsigned b = static_cast<unsigned>(k) % kRotorSize;
        const unsigned big = (static_cast<unsigned>(k) / kRotorSize) % kRotorSize;
        const unsigned x = r.rotor[(in[k] + b) & 0xFF];
        const unsigned y = r.reflector[(x + big) & 0xFF];
        out[k] = static_cast<unsigned char>(r.inverse[(y - big) & 0xFF] - b);
    }
}
}  // namespace

int VEXABufCrypt(const unsigned char *data, int len, unsigned char *out, int *out_size) {
    static constexpr const char *kModule = "password_scramble";
    if (data == nullptr || out == nullptr || out_size == nullptr || len < 0) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", kModule, "VEXABufCrypt", __LINE__);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (*out_size < len) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", kModule, "VEXABufCrypt", __LINE__);
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    char key[kKeyLength + 1];
    if (!MakeKey(key)) {
        syslog(LOG_ERR, "%s %s(%d): no scrambler key", kModule, "VEXABufCrypt", __LINE__);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    Rotors rotors;
    Shuffle(key, &rotors);
    Scramble(rotors, data, len, out);
    *out_size = len;
    return 0;
}

int VEXAStrCrypt(const char *text, char *out, int size) {
    static constexpr const char *kModule = "password_scramble";
    if (text == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", kModule, "VEXAStrCrypt", __LINE__);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    const size_t len = std::strlen(text);
    if (size <= 0 || len >= static_cast<size_t>(size)) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", kModule, "VEXAStrCrypt", __LINE__);
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    int out_size = size - 1;
    if (VEXABufCrypt(reinterpret_cast<const unsigned char *>(text), static_cast<int>(len),
                     reinterpret_cast<unsigned char *>(out), &out_size) != 0)
        return -1;
    out[len] = '\0';
    return 0;
}

char *VLIBCryptSzEncrypt(const char *plain, char *out, int size) {
    static constexpr const char *kModule = "crypt_sz_encrypt";
    if (plain == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kModule, __LINE__, plain ? "out" : "plain",
               size);
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return nullptr;
    }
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
    int scrambled_len = static_cast<int>(len + 1);
    if (VEXABufCrypt(reinterpret_cast<const unsigned char *>(plain), static_cast<int>(len), scrambled.get(),
                     &scrambled_len) != 0)
        return nullptr;
    // Every scrambled byte is encoded, a zero byte among them too.
    if (VEXAEncodingBase64Encode(scrambled.get(), scrambled_len, out, size, 0) < 0) return nullptr;
    return out;
}
