// Dotted IPv4 addresses and netmasks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/net.h"

namespace {

TEST(NetAddress, SepIPReadsEachPartInCNotation) {
    struct Case {
        const char *text;
        int parts;
        int a, b, c, d;  // checked for the parts read
    };
    const Case cases[] = {
        {"10.0.5.1", 4, 10, 0, 5, 1},
        {"0x0a.010.0.1", 4, 10, 8, 0, 1},
        {"255.255.254.0", 4, 255, 255, 254, 0},
        {" 1.2.3.4", 4, 1, 2, 3, 4},
        {"-1.2.3.4", 4, -1, 2, 3, 4},
        {"1.2.3", 3, 1, 2, 3, 0},
        {"1.2.3.4x", 5, 1, 2, 3, 4},
        {"1.2.3.4.5", 5, 1, 2, 3, 4},
        {"1.2.3.4 ", 5, 1, 2, 3, 4},
        {"1..3.4", 1, 1, 0, 0, 0},
        {"09.1.1.1", 1, 0, 0, 0, 0},  // 0 then a digit octal does not have
        {"a.b.c.d", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
        {"99999999999.0.0.1", 4, 2147483647, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int p[4] = {0, 0, 0, 0};
        EXPECT_EQ(VEXANetSepIP(c.text, &p[0], &p[1], &p[2], &p[3]), c.parts);
        const int want[4] = {c.a, c.b, c.c, c.d};
        // The count can be 5 while there are four outputs, hence the bound at 4.
        for (int i = 0; i < 4 && i < c.parts; ++i) EXPECT_EQ(p[i], want[i]) << "part " << i;
    }
    int p[4];
    EXPECT_EQ(VEXANetSepIP(nullptr, &p[0], &p[1], &p[2], &p[3]), 0);
    EXPECT_EQ(VEXANetSepIP("1.2.3.4", &p[0], &p[1], &p[2], nullptr), 0);
}

TEST(NetAddress, IsIPAddrTakesUnicastHostAddresses) {
    for (const char *good :
         {"1.0.0.0", "10.0.5.1", "192.168.1.10", "223.255.255.255", "0x0a.0.0.1", "126.1.1.1"})
        EXPECT_EQ(VEXANetIsIPAddr(good), 1) << good;
    for (const char *bad : {"0.1.2.3", "127.0.0.1", "224.0.0.1", "255.255.255.255", "10.0.5.256", "10.0.-1.1",
                            "10.0.5", "10.0.5.1.", "10.0.5.1x", "", "host.example.com"})
        EXPECT_EQ(VEXANetIsIPAddr(bad), 0) << bad;
    EXPECT_EQ(VEXANetIsIPAddr(nullptr), 0);
}

TEST(NetAddress, IsIPMaskTakesContiguousOnesAndNormalizes) {
    struct Case {
        const char *text;
        int want;
        const char *normal;  // the text afterwards when valid
    };
    const Case cases[] = {
        {"255.255.255.0", 1, "255.255.255.0"},
        {"255.255.254.0", 1, "255.255.254.0"},
        {"128.0.0.0", 1, "128.0.0.0"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"255.255.255.252", 1, "255.255.255.252"},
        {"0xff.0xff.0xff.0", 1, "255.255.255.0"},
        {"0377.255.0.00", 1, "255.255.0.0"},
        {"0.0.0.0", 0, nullptr},
        {"255.0.255.0", 0, nullptr},
        {"255.255.255.1", 0, nullptr},
        {"0.255.255.255", 0, nullptr},
        {"256.0.0.0", 0, nullptr},
        {"255.255.255", 0, nullptr},
        {"255.255.255.0 ", 0, nullptr},
        {"-1.0.0.0", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        // A writable copy, because a valid mask is rewritten in place as plain decimal; a string
        // literal must not be passed.
        std::strcpy(buf, c.text);
        EXPECT_EQ(VEXANetIsIPMask(buf), c.want);
        EXPECT_STREQ(buf, c.want ? c.normal : c.text);
    }
    EXPECT_EQ(VEXANetIsIPMask(nullptr), 0);
}

}  // namespace
