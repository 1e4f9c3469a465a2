/*
 * Converts bytes to Base64 text and back, three bytes against four characters at a time, through a
 * 24-bit value that is cut into 6-bit or 8-bit pieces. The encoder works out the whole output size
 * before it writes, while the decoder checks the room group by group.
 */
#include "platform/encoding_base64.h"

#include "corelib/err.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

int VEXAEncodingBase64Encode(const unsigned char *data, int len, char *out, int out_size,
                             int stop_at_zero_group) {
    static constexpr const char *kModule = "encoding_base64_encode";
    if (data == nullptr || out == nullptr || len < 0 || out_size < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // Rounds up without computing len + 2, which would overflow for a length near the int limit.
    int groups = len / 3 + (len % 3 != 0 ? 1 : 0);
    if (stop_at_zero_group) {
        for (int g = 0; g < groups; ++g) {
            // Only the first byte of a group is tested: a zero in second or third place is encoded
            // like other data.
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
        // For "AB" this is 0x414200, whose sextets are 16, 20 and 8: "QUI", then "=" for the
        // missing third byte.
        const unsigned v = (b0 << 16) | (b1 << 8) | b2;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = n > 2 ? kAlphabet[v & 63] : '=';
    }
    *o = '\0';
    // The NUL is not counted.
    return static_cast<int>(o - out);
}

namespace {
// The 6-bit value of a character of the alphabet, -1 for any other character.
int Sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

int VEXAEncodingBase64Decode(const char *text, int len, unsigned char *out, int *out_size) {
    static constexpr const char *kModule = "encoding_base64_decode";
    if (text == nullptr || out == nullptr || out_size == nullptr || len < 0 || *out_size < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    // Padding is required, so an unpadded "QQ" is refused here.
    if (len % 4 != 0) {
        VLIBC_SET_ERR(vlibc::kErrBadFormat);
        return 0;
    }
    int produced = 0;
    for (int at = 0; at < len; at += 4) {
        unsigned v = 0;
        int chars = 0;  // characters of this group before a "="
        for (; chars < 4; ++chars) {
            const unsigned char c = static_cast<unsigned char>(text[at + chars]);
            if (c == '=') break;
            const int s = Sextet(c);
            if (s < 0) {
                VLIBC_SET_ERR(vlibc::kErrBadFormat);
                return 0;
            }
            // The first character lands in bits 18 to 23, the fourth in bits 0 to 5. "QQ==" gives
            // 16 << 18 plus 16 << 12, which is 0x410000; its top byte is "A".
            v |= static_cast<unsigned>(s) << (18 - 6 * chars);
        }
        // Four characters make three bytes, three make two, two make one; a single
        // character before "=" carries no whole byte.
        const int bytes = chars == 4 ? 3 : (chars >= 2 ? chars - 1 : 0);
        // Tested before the group is stored, so out is never written past its size; earlier groups
        // are already there.
        if (produced + bytes > *out_size) {
            VLIBC_SET_ERR(vlibc::kErrBufferTooSmall);
            return 0;
        }
        for (int b = 0; b < bytes; ++b) out[produced++] = static_cast<unsigned char>(v >> (16 - 8 * b));
        if (chars < 4) break;  // "=" ends the data
    }
    *out_size = produced;
    return 1;
}
