// The password scrambler of the stored notification passwords: scrambling twice gives
// any bytes back, the outputs are never overrun, and the stored form (Base64 of the
// scrambled text) decodes and unscrambles to the password.
//
// Input: the bytes (the password is the text up to the first NUL).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/encoding_base64.h"
#include "platform/password_crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const int len = static_cast<int>(size);

    // Any bytes, into outputs of exactly their size.
    std::vector<unsigned char> once(size), twice(size);
    int once_size = len, twice_size = len;
    if (VEXABufCrypt(data, len, once.data(), &once_size) == 0) {
        FUZZ_CHECK(once_size == len);
        FUZZ_CHECK(VEXABufCrypt(once.data(), len, twice.data(), &twice_size) == 0 && twice_size == len);
        FUZZ_CHECK(std::memcmp(twice.data(), data, size) == 0);
        if (len > 0) {
            std::vector<unsigned char> small(size - 1);
            int small_size = len - 1;
            FUZZ_CHECK(VEXABufCrypt(data, len, small.data(), &small_size) == -1);
        }
    }

    // A password: the stored form, then back.
    const std::string plain = vos_fuzz::CString(std::string(reinterpret_cast<const char *>(data), size));
    const int text_size = 4 * ((static_cast<int>(plain.size()) + 2) / 3) + 1;
    std::vector<char> stored(static_cast<size_t>(text_size));
    if (VLIBCryptSzEncrypt(plain.c_str(), stored.data(), text_size) == nullptr) return 0;
    FUZZ_CHECK(std::strlen(stored.data()) == static_cast<size_t>(text_size - 1));
    std::vector<char> too_small(static_cast<size_t>(text_size - 1));
    FUZZ_CHECK(VLIBCryptSzEncrypt(plain.c_str(), too_small.data(), text_size - 1) == nullptr);

    if (plain.empty()) {
        FUZZ_CHECK(stored[0] == '\0');
        return 0;
    }
    std::vector<unsigned char> scrambled(plain.size() + 1);
    int scrambled_size = static_cast<int>(plain.size());
    FUZZ_CHECK(VEXAEncodingBase64Decode(stored.data(), text_size - 1, scrambled.data(), &scrambled_size) !=
               0);
    FUZZ_CHECK(scrambled_size == static_cast<int>(plain.size()));
    std::vector<unsigned char> back(plain.size());
    int back_size = static_cast<int>(plain.size());
    FUZZ_CHECK(VEXABufCrypt(scrambled.data(), scrambled_size, back.data(), &back_size) == 0);
    FUZZ_CHECK(std::string(back.begin(), back.end()) == plain);
    return 0;
}
