#include "corelib/err.h"
#include "platform/encoding_base64.h"

namespace {
static constexpr const char *kModule = "encoding_base64_decode";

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
    if (text == nullptr || out == nullptr || out_size == nullptr || len < 0 || *out_size < 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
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
            v |= static_cast<unsigned>(s) << (18 - 6 * chars);
        }
        // Four characters make three bytes, three make two, two make one; a single
        // character before "=" carries no whole byte.
        const int bytes = chars == 4 ? 3 : (chars >= 2 ? chars - 1 : 0);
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
