// Whether a dotted text is a netmask: contiguous one bits from the top.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/net.h"

int VEXANetIsIPMask(char *text) {
    int p[4];
    if (VEXANetSepIP(text, &p[0], &p[1], &p[2], &p[3]) != 4) return 0;
    uint32_t mask = 0;
    for (int part : p) {
        if (part < 0 || part > 255) return 0;
        mask = (mask << 8) | static_cast<uint32_t>(part);
    }
    // One or more ones, then only zeros: the inverted mask is 2^k - 1 with k < 32, so adding
    // one to it leaves a single bit. 0.0.0.0 has no network part and is refused.
    const uint32_t host = ~mask;
    if (mask == 0 || (host & (host + 1)) != 0) return 0;
    // The normal form is never longer than the text it came from when that was decimal;
    // a text written in hexadecimal or with leading zeros is at least as long too.
    char normal[16];
    std::snprintf(normal, sizeof normal, "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    if (std::strlen(normal) > std::strlen(text)) return 0;
    std::strcpy(text, normal);
    return 1;
}
