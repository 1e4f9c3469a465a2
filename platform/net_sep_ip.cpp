// Splitting a dotted IPv4 address into its four numbers.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/net.h"

int VEXANetSepIP(const char *text, int *a, int *b, int *c, int *d) {
    if (text == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return 0;
    int *const parts[4] = {a, b, c, d};
    const char *at = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*at != '.') return i;
            ++at;
        }
        char *end = nullptr;
        errno = 0;
        const long long v = std::strtoll(at, &end, 0);
        if (end == at) return i;
        // Out-of-range numbers are held at the int limits: no check accepts them anyway.
        *parts[i] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
        at = end;
    }
    return *at == '\0' ? 4 : 5;
}
