// The network operations that write the appliance's fixed files, run inside a virtual
// appliance: static name servers and the resolver file, interface files, DHCP server files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/sz_list.h"
#include "platform/net.h"
#include "tests/support/updater_appliance.h"

namespace {

constexpr const char *kStatic = "/etc/resolv.conf.static";
constexpr const char *kResolv = "/etc/resolv.conf";
constexpr const char *kInfo = "/etc/vexainfo.conf";

// Runs network calls inside a virtual appliance that starts in DHCP mode with one name server.
// Tests send a function in through Inside or DnsListSet, take its printed result, and then look
// from outside at the files it left, with File, Exists or Inode. Files live on between the calls
// of one test, so later steps build on earlier ones.
class NetTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the appliance is described and started.
        if (IsSkipped()) return;
        appliance::Description desc;
        desc.files.push_back(appliance::File(kInfo, "dns_mode=\"dhcp\"\n"));
        desc.files.push_back(appliance::File(kResolv, "nameserver 192.168.1.1\n"));
        desc.files.push_back(appliance::File("/etc/dhcpc/resolv.conf", "nameserver 192.168.1.1\n"));
        // The empty .keep files are there so that their directories exist.
        desc.files.push_back(appliance::File("/etc/sysconfig/network-scripts/.keep", ""));
        desc.files.push_back(appliance::File("/etc/ppp/.keep", ""));
        desc.files.push_back(appliance::File("/tmp/.keep", ""));
        Start(desc, std::nullopt);
    }

    // Runs fn inside and returns what it printed.
    std::string Inside(const std::function<int()> &fn) {
        // The exit code is checked to be 0 below, so the functions passed in return 0 and print
        // the value under test instead.
        const appliance::RunResult r = app_->RunFunction([&fn] {
            ::openlog("test", LOG_PID, LOG_USER);
            return fn();
        });
        app_->PumpCaptures(50);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        return r.out;
    }

    // VEXANetDnsListSet with `servers` inside: "<result> <code>".
    std::string DnsListSet(std::vector<std::string> servers) {
        return Inside([servers] {
            VLIBSzList *list = VLIBCSzListAlloc(256);
            for (const std::string &s : servers) VLIBCSzListPush(&list, s.c_str());
            // Clears an error code left from before, so that the one printed after a failure was
            // set by this call.
            VLIBCErrSetCode(0);
            const int r = VEXANetDnsListSet(list);
            // On success the code is printed as 0 whatever the error state holds, so "0 0x0000"
            // speaks only of the result.
            std::printf("%d 0x%04X", r, r == 0 ? 0 : VLIBCErrGet());
            VLIBCSzListFree(list);
            return 0;
        });
    }

    ino_t Inode(const std::string &path) {
        // Tells a replaced file from an untouched one when the text is the same: a new file moved
        // into place has another inode number.
        struct stat st {};
        EXPECT_EQ(::stat(app_->HostPath(path).c_str(), &st), 0) << path;
        return st.st_ino;
    }
};

TEST_F(NetTest, StaticNameServersReplaceTheResolverFile) {
    // One call has three effects: the static file gets a line per server in list order, the
    // resolver file gets the same text, and dns_mode turns from dhcp to static.
    EXPECT_EQ(DnsListSet({"192.168.1.53", "2001:db8::53"}), "0 0x0000");
    const std::string servers = "nameserver\t192.168.1.53\nnameserver\t2001:db8::53\n";
    EXPECT_EQ(File(kStatic), servers);
    EXPECT_EQ(File(kResolv), servers);
    EXPECT_EQ(File(kInfo), "dns_mode=\"static\"\n");

    // The same servers again: neither file is rewritten.
    const ino_t static_inode = Inode(kStatic), resolv_inode = Inode(kResolv);
    EXPECT_EQ(DnsListSet({"192.168.1.53", "2001:db8::53"}), "0 0x0000");
    EXPECT_EQ(Inode(kStatic), static_inode);
    EXPECT_EQ(Inode(kResolv), resolv_inode);

    // Anything but addresses, or no server at all, changes nothing.
    for (const std::vector<std::string> &bad : {std::vector<std::string>{},
                                                {"192.168.1.7", "dns.example.com"},
                                                {"192.168.1"},
                                                {""},
                                                {"1.2.3.4\n"}}) {
        EXPECT_EQ(DnsListSet(bad), "-1 0x0D00");
        EXPECT_EQ(File(kStatic), servers);
        EXPECT_EQ(File(kResolv), servers);
    }
    EXPECT_EQ(Inside([] {
                  VLIBCErrSetCode(0);
                  const int r = VEXANetDnsSet("nas.example.com");
                  std::printf("%d 0x%04X", r, VLIBCErrGet());
                  return 0;
              }),
              "-1 0x0D00");
    EXPECT_EQ(Inside([] {
                  std::printf("%d", VEXANetDnsSet("10.1.1.1"));
                  return 0;
              }),
              "0");
    // The one server replaces the two from the list instead of joining them.
    EXPECT_EQ(File(kResolv), "nameserver\t10.1.1.1\n");
}

// The resolver file follows the DNS mode: the static file, else the PPPoE link's while it
// has one, else the DHCP client's; with none of them the file in use stays.
TEST_F(NetTest, ResolverRefreshChoosesTheFileOfTheMode) {
    auto refresh = [this] {
        return Inside([] {
            VLIBCErrSetCode(0);
            const int r = VEXANetResolvConfRefresh();
            std::printf("%d 0x%04X", r, r == 0 ? 0 : VLIBCErrGet());
            return 0;
        });
    };
    // SetUp left dns_mode at dhcp and no PPPoE file, so the DHCP client's file is taken.
    ASSERT_TRUE(app_->WriteFile("/etc/dhcpc/resolv.conf", "nameserver 10.0.0.1\n"));
    EXPECT_EQ(refresh(), "0 0x0000");
    EXPECT_EQ(File(kResolv), "nameserver 10.0.0.1\n");

    // Both sources exist now, and the PPPoE file wins although the mode is still dhcp.
    ASSERT_TRUE(app_->WriteFile("/etc/ppp/resolv.conf", "nameserver 172.16.0.1\n"));
    EXPECT_EQ(refresh(), "0 0x0000");
    EXPECT_EQ(File(kResolv), "nameserver 172.16.0.1\n");

    ASSERT_EQ(::unlink(app_->HostPath("/etc/ppp/resolv.conf").c_str()), 0);
    ASSERT_EQ(::unlink(app_->HostPath("/etc/dhcpc/resolv.conf").c_str()), 0);
    // With no source left the call still reports success, and the PPPoE servers copied before stay
    // in use.
    EXPECT_EQ(refresh(), "0 0x0000");
    EXPECT_EQ(File(kResolv), "nameserver 172.16.0.1\n");

    // Static mode needs its file.
    ASSERT_TRUE(app_->WriteFile(kInfo, "dns_mode=\"static\"\n"));
    // Unlike in DHCP mode, a missing source is an error here: -1 with code 0x0900, and the
    // resolver file is not emptied.
    EXPECT_EQ(refresh(), "-1 0x0900");
    EXPECT_EQ(File(kResolv), "nameserver 172.16.0.1\n");
    ASSERT_TRUE(app_->WriteFile(kStatic, "nameserver\t9.9.9.9\n"));
    EXPECT_EQ(refresh(), "0 0x0000");
    EXPECT_EQ(File(kResolv), "nameserver\t9.9.9.9\n");
}

// Each bridge kind sets and removes its keys in an existing interface file; every other
// line stays, and the old file is kept as ".saved".
TEST_F(NetTest, BridgeKindsWriteTheirKeys) {
    // The old text holds each of the four bridge keys (TYPE, PRIMARY, BRIDGE, LOCAL_LAN), so both
    // a removal and a changed value show up in the result. PRIMARY starts as eth0 and the partner
    // is eth1, which makes a kept line differ from a rewritten one.
    const std::string file = "/etc/sysconfig/network-scripts/ifcfg-br9";
    const std::string old =
        "DEVICE=br9\nTYPE=bridge\nPRIMARY=eth0\nBRIDGE=lbr0\nLOCAL_LAN=yes\nMTU=9000\n"
        "ONBOOT=yes\nBOOTPROTO=static\nIPADDR=10.1.1.1\nNETMASK=255.0.0.0\n";
    struct Case {
        int kind;
        // Without an address record the ONBOOT, BOOTPROTO, IPADDR and NETMASK lines stay. With
        // one, is_static false drops IPADDR and NETMASK even though the record carries both.
        bool with_addr, is_static;
        const char *want;
    };
    // The partner goes to PRIMARY for the two bridge kinds and to BRIDGE for a member. A key that
    // stays keeps its place among the lines, so the comparison also fixes the order.
    const Case cases[] = {
        {kNetBridgeNone, false, false,
         "DEVICE=br9\nMTU=9000\nONBOOT=yes\nBOOTPROTO=static\nIPADDR=10.1.1.1\nNETMASK=255.0.0.0\n"},
        {kNetBridge, false, false,
         "DEVICE=br9\nTYPE=bridge\nPRIMARY=eth1\nMTU=9000\nONBOOT=yes\nBOOTPROTO=static\nIPADDR=10.1.1.1\n"
         "NETMASK=255.0.0.0\n"},
        {kNetBridgeLocalLan, true, true,
         "DEVICE=br9\nTYPE=bridge\nPRIMARY=eth1\nLOCAL_LAN=yes\nMTU=9000\nONBOOT=no\nBOOTPROTO=static\n"
         "IPADDR=10.2.0.1\nNETMASK=255.255.0.0\n"},
        {kNetBridgeMember, true, false, "DEVICE=br9\nBRIDGE=eth1\nMTU=9000\nONBOOT=no\nBOOTPROTO=dhcp\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Rewritten for each case, since the call changes the file and ".saved" must match the
        // text from just before it.
        ASSERT_TRUE(app_->WriteFile(file, old));
        EXPECT_EQ(Inside([&c] {
                      VEXA_NET_IF_ADDR addr{};
                      addr.is_static = c.is_static;
                      addr.on_boot = 0;
                      std::strcpy(addr.addr, "10.2.0.1");
                      std::strcpy(addr.mask, "255.255.0.0");
                      VEXA_NET_BRIDGE bridge{};
                      bridge.kind = c.kind;
                      std::strcpy(bridge.device, "br9");
                      std::strcpy(bridge.partner, "eth1");
                      std::printf("%d", VEXANetSetBridgeConfig(c.with_addr ? &addr : nullptr, &bridge));
                      return 0;
                  }),
                  "0");
        EXPECT_EQ(File(file), c.want);
        EXPECT_EQ(File(file + ".saved"), old);
    }

    // Refused: no bridge record, an unknown kind, a device that is no file name.
    ASSERT_TRUE(app_->WriteFile(file, old));
    EXPECT_EQ(Inside([] {
                  VEXA_NET_BRIDGE bridge{};
                  std::strcpy(bridge.device, "br9");
                  std::strcpy(bridge.partner, "eth1");
                  // 5 is not a valid kind; kind is then set to a good one, so that the refusals of
                  // "../x" and "" come from the device name alone.
                  bridge.kind = 5;
                  const int kind = VEXANetSetBridgeConfig(nullptr, &bridge);
                  bridge.kind = kNetBridge;
                  const int none = VEXANetSetBridgeConfig(nullptr, nullptr);
                  std::strcpy(bridge.device, "../x");
                  const int slash = VEXANetSetBridgeConfig(nullptr, &bridge);
                  std::strcpy(bridge.device, "");
                  const int empty = VEXANetSetBridgeConfig(nullptr, &bridge);
                  std::printf("%d %d %d %d", kind, none, slash, empty);
                  return 0;
              }),
              "-1 -1 -1 -1");
    EXPECT_EQ(File(file), old);
    EXPECT_TRUE(Logged("Failed to set bridge config with wrong type."));
    EXPECT_TRUE(Logged("Wrong Parameter."));
    EXPECT_FALSE(Exists("/etc/sysconfig/x"));
}

// A complete, acceptable record. Tests take a copy and change one field, so a different outcome
// can be put down to that field. The braces zero the record first, so a field not set here is
// empty.
VEXA_DHCP_SERVER Server() {
    VEXA_DHCP_SERVER s{};
    s.lease_sec = 3600;
    std::strcpy(s.first, "10.3.0.10");
    std::strcpy(s.last, "10.3.0.99");
    std::strcpy(s.interface, "eth1");
    std::strcpy(s.domain, "home.example");
    std::strcpy(s.dns1, "10.3.0.1");
    std::strcpy(s.dns2, "9.9.9.9");
    std::strcpy(s.mask, "255.255.255.0");
    std::strcpy(s.router, "10.3.0.254");
    std::strcpy(s.tag, "lan");
    return s;
}

TEST_F(NetTest, DhcpServerFiles) {
    EXPECT_EQ(Inside([] {
                  const VEXA_DHCP_SERVER s = Server();
                  // This call returns 1 for success and 0 for refusal, unlike the 0 and -1 of the
                  // DNS and bridge calls.
                  std::printf("%d", VEXANetSetDhcpServerConfigFiles(&s, 1));
                  return 0;
              }),
              "1");
    EXPECT_EQ(File("/etc/dhcpd/dhcpd-eth1-lan.info"), "enable=\"yes\"\n");
    // These are dnsmasq option lines. set:lan marks the clients served from this range and tag:lan
    // limits each option to them, so the tag must be the same throughout. 3600 is the lease in
    // seconds, and the two DNS servers share one option.
    const std::string conf =
        "interface=eth1\n"
        "dhcp-range=set:lan,10.3.0.10,10.3.0.99,255.255.255.0,3600\n"
        "dhcp-option=tag:lan,option:router,10.3.0.254\n"
        "dhcp-option=tag:lan,option:domain-search,home.example\n"
        "dhcp-option=tag:lan,option:dns-server,10.3.0.1,9.9.9.9\n";
    EXPECT_EQ(File("/etc/dhcpd/dhcpd-eth1-lan.conf"), conf);

    // Switched off: only the info file changes.
    EXPECT_EQ(Inside([] {
                  VEXA_DHCP_SERVER s = Server();
                  // A lease of 1 would replace the 3600 in the .conf file if that file were
                  // written again, so the unchanged text shows it was left alone.
                  s.lease_sec = 1;
                  std::printf("%d", VEXANetSetDhcpServerConfigFiles(&s, 0));
                  return 0;
              }),
              "1");
    EXPECT_EQ(File("/etc/dhcpd/dhcpd-eth1-lan.info"), "enable=\"no\"\n");
    EXPECT_EQ(File("/etc/dhcpd/dhcpd-eth1-lan.conf"), conf);

    // Refused: no record, a line feed in a value (it would add an option line), a tag or
    // interface that is not a plain file name part.
    EXPECT_EQ(Inside([] {
                  VEXA_DHCP_SERVER feed = Server();
                  // Written out as it is, the domain-search line would end at "x" and
                  // dhcp-script=/tmp/run would stand as an option of its own, which dnsmasq takes
                  // as a program to run.
                  std::strcpy(feed.domain, "x\ndhcp-script=/tmp/run");
                  VEXA_DHCP_SERVER slash = Server();
                  std::strcpy(slash.tag, "../x");
                  VEXA_DHCP_SERVER empty = Server();
                  empty.interface[0] = '\0';
                  std::printf("%d %d %d %d", VEXANetSetDhcpServerConfigFiles(nullptr, 1),
                              VEXANetSetDhcpServerConfigFiles(&feed, 1),
                              VEXANetSetDhcpServerConfigFiles(&slash, 1),
                              VEXANetSetDhcpServerConfigFiles(&empty, 1));
                  return 0;
              }),
              "0 0 0 0");
    // The feed record has the same interface and tag as the good one, so an accepted call would
    // have overwritten this file.
    EXPECT_EQ(File("/etc/dhcpd/dhcpd-eth1-lan.conf"), conf);
    EXPECT_FALSE(Exists("/etc/dhcpd/dhcpd-eth1-..info"));
    EXPECT_TRUE(Logged("Bad parameters."));
}

}  // namespace

// Dotted IPv4 addresses and netmasks.
namespace {

TEST(NetAddress, SepIPReadsEachPartInCNotation) {
    struct Case {
        const char *text;
        int parts;
        int a, b, c, d;  // checked for the parts read
    };
    // A leading 0x means hexadecimal and a leading 0 octal, so 0x0a is 10 and 010 is 8: a
    // zero-padded address does not mean its decimal reading.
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
    // Later parts are held to 0-255, so 256 and -1 fail here although VEXANetSepIP reads such
    // numbers, and a trailing dot or letter fails as well.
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
        std::strcpy(buf, c.text);
        EXPECT_EQ(VEXANetIsIPMask(buf), c.want);
        // A refused text must come back as given, trailing space included; only a valid one is
        // normalized.
        EXPECT_STREQ(buf, c.want ? c.normal : c.text);
    }
    EXPECT_EQ(VEXANetIsIPMask(nullptr), 0);
}

}  // namespace
