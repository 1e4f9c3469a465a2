// Whether a dotted text is a unicast IPv4 host address.
#include "platform/net.h"

int VEXANetIsIPAddr(const char *text) {
    int p[4];
    if (VEXANetSepIP(text, &p[0], &p[1], &p[2], &p[3]) != 4) return 0;
    if (p[0] < 1 || p[0] > 223 || p[0] == 127) return 0;
    for (int i = 1; i < 4; ++i)
        if (p[i] < 0 || p[i] > 255) return 0;
    return 1;
}
