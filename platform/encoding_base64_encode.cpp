/*
 * Encodes bytes as Base64 in two passes: the first settles how many 3-byte groups count, the
 * second writes four characters for each. The size check stands between them, so a refused call
 * has written nothing.
 */
#include "corelib/err.h"
#include "platform/encoding_base64.h"

namespace {
static constexpr const char *kModule = "encoding_base64_encode";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

int VEXAEncodingBase64Encode(const unsigned char *data, int len, char *out, int out_size,
                             int stop_at_zero_group) {
    if (data == nullptr || out == nullptr || len < 0 || out_size < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    int groups = len / 3 + (len % 3 != 0 ? 1 : 0);
    if (stop_at_zero_group) {
        for (int g = 0; g < groups; ++g) {
            // For the four bytes "abc\0", group 1 starts with the zero, so one group remains and 5
            // bytes of output suffice.
            if (data[3 * g] == 0) {
                groups = g;
                break;
            }
        }
    }
    // Widened: 4 * groups overflows int for inputs above about 1.6 GB.
    const long long need = 4LL * groups + 1;
    if (need > out_size) {
        VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
        return -1;
    }
    char *o = out;
    for (int g = 0; g < groups; ++g) {
        const int at = 3 * g;
        const int n = len - at < 3 ? len - at : 3;  // bytes in this group: 1, 2 or 3
        const unsigned b0 = data[at];
        const unsigned b1 = n > 1 ? data[at + 1] : 0;
        const unsigned b2 = n > 2 ? data[at + 2] : 0;
        // For "ABC" this is 0x414243, giving sextets 16, 20, 9 and 3, the text "QUJD".
        const unsigned v = (b0 << 16) | (b1 << 8) | b2;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = n > 2 ? kAlphabet[v & 63] : '=';
    }
    *o = '\0';
    return static_cast<int>(o - out);
}
