// The network and wireless migrations inside a virtual appliance with the installed
// system's network files (a wireless model whose lbr0 serves 10.0.5.0/24).
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"
#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/network_migration.h"

namespace {

using updater_e2e::ApplianceDescription;

constexpr const char *kNet = "/etc/sysconfig/network-scripts/";
const std::string kLbr0 = std::string(kNet) + "ifcfg-lbr0";
const std::string kGbr = std::string(kNet) + "ifcfg-gbr";
const std::string kEth0 = std::string(kNet) + "ifcfg-eth0";
constexpr const char *kGbrInfo = "/etc/dhcpd/dhcpd-gbr-gbr.info";
constexpr const char *kGbrConf = "/etc/dhcpd/dhcpd-gbr-gbr.conf";

// The lines of a text, sorted: for files whose new keys follow a hash's order.
std::vector<std::string> SortedLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class NetworkMigrationTest : public migration_test::InstalledMigrationTest {
protected:
    // lbr0's address and mask, the rest of its file as installed.
    void Lbr0(const std::string &addr, const std::string &mask) {
        std::string text =
            "DEVICE=lbr0\nTYPE=bridge\nPRIMARY=wlan0\nLOCAL_LAN=yes\nONBOOT=yes\nBOOTPROTO=static\n";
        if (!addr.empty()) text += "IPADDR=" + addr + "\n";
        if (!mask.empty()) text += "NETMASK=" + mask + "\n";
        Write(kLbr0, text);
    }

    // Every file under the folders the network migrations touch, with its text.
    std::map<std::string, std::string> NetworkFiles() {
        std::map<std::string, std::string> files;
        const appliance::RunResult r =
            app_->Run({"/usr/bin/find", "/etc/sysconfig", "/etc/dhcpd", "/etc/hostapd", "/usr/vexa/etc",
                       "/etc/vexainfo.conf", "/etc/resolv.conf", "-type", "f"});
        std::istringstream in(r.out);
        for (std::string path; std::getline(in, path);) files[path] = File(path);
        EXPECT_FALSE(files.empty()) << r.Describe();
        return files;
    }

    void SetDefaultsKey(const std::string &line) {
        Write("/etc.defaults/vexainfo.conf", "supportraid=\"yes\"\n" + line);
    }
};

// The guest network is the one that follows lbr0's, written exactly as the new release
// expects it: a DHCP server that is set up but off, and a bridge that does not start.
TEST_F(NetworkMigrationTest, GuestNetworkFollowsTheWirelessLan) {
    struct Case {
        const char *addr, *mask;
        const char *guest, *first, *last, *normal_mask;
    };
    const Case cases[] = {
        {"10.0.5.1", "255.255.255.0", "10.0.6.1", "10.0.6.2", "10.0.6.254", "255.255.255.0"},
        {"192.168.1.10", "255.255.254.0", "192.168.2.1", "192.168.2.2", "192.168.3.254", "255.255.254.0"},
        {"172.16.200.7", "255.255.0.0", "172.17.0.1", "172.17.0.2", "172.17.255.254", "255.255.0.0"},
        {"10.0.5.1", "0xff.0xff.0xff.0", "10.0.6.1", "10.0.6.2", "10.0.6.254", "255.255.255.0"},
        {"10.0.5.9", "255.255.255.252", "10.0.5.13", "10.0.5.14", "10.0.5.14", "255.255.255.252"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.addr) + "/" + c.mask);
        Start(ApplianceDescription(), std::nullopt);
        Lbr0(c.addr, c.mask);
        EXPECT_EQ(Call(UpdateGuestNetConf), 0);
        const std::string g = c.guest, m = c.normal_mask;
        EXPECT_EQ(File(kGbrConf),
                  "interface=gbr\n"
                  "dhcp-range=set:gbr," +
                      std::string(c.first) + "," + c.last + "," + m +
                      ",86400\n"
                      "dhcp-option=tag:gbr,option:router," +
                      g +
                      "\n"
                      "dhcp-option=tag:gbr,option:dns-server," +
                      g + "\n");
        EXPECT_EQ(File(kGbrInfo), "enable=\"no\"\n");
        // New keys follow the writer's hash order; the set of lines is exact.
        EXPECT_EQ(SortedLines(File(kGbr)),
                  SortedLines("DEVICE=gbr\nTYPE=bridge\nPRIMARY=gwlan\nLOCAL_LAN=yes\nONBOOT=no\n"
                              "IPADDR=" +
                              g + "\nNETMASK=" + m + "\nBOOTPROTO=static\n"));
        EXPECT_FALSE(Exists(kGbr + ".saved"));
    }
}

// Without a usable lbr0 address there is no guest network to derive: nothing is written.
TEST_F(NetworkMigrationTest, NoGuestNetworkWithoutAUsableLanAddress) {
    struct Case {
        const char *name;
        const char *addr, *mask;  // null addr: no lbr0 file at all
        const char *logged;
    };
    const Case cases[] = {
        {"no lbr0 file", nullptr, nullptr,
         "Failed to get key IPADDR from file /etc/sysconfig/network-scripts/ifcfg-lbr0."},
        {"no address", "", "255.255.255.0",
         "Failed to get key IPADDR from file /etc/sysconfig/network-scripts/ifcfg-lbr0."},
        {"no mask", "10.0.5.1", "",
         "Failed to get key NETMASK from file /etc/sysconfig/network-scripts/ifcfg-lbr0."},
        {"three parts", "10.0.5", "255.255.255.0", nullptr},
        {"trailing text", "10.0.5.1x", "255.255.255.0", nullptr},
        {"loopback", "127.0.0.1", "255.0.0.0", nullptr},
        {"multicast", "224.0.0.5", "255.255.255.0", nullptr},
        {"part above 255", "10.0.5.256", "255.255.255.0", nullptr},
        {"holes in the mask", "10.0.5.1", "255.0.255.0", nullptr},
        {"empty mask", "10.0.5.1", "0.0.0.0", nullptr},
        {"no room for a range", "10.0.5.1", "255.255.255.254",
         "No guest network follows 10.0.5.1/255.255.255.254"},
        {"last network", "200.1.2.3", "192.0.0.0", "No guest network follows 200.1.2.3/192.0.0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(ApplianceDescription(), std::nullopt);
        if (c.addr == nullptr)
            Remove(kLbr0);
        else
            Lbr0(c.addr, c.mask);
        const std::map<std::string, std::string> before = NetworkFiles();
        EXPECT_EQ(Call(UpdateGuestNetConf), 0);
        EXPECT_EQ(NetworkFiles(), before);
        EXPECT_FALSE(Exists(kGbr));
        EXPECT_FALSE(Exists(kGbrInfo));
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

// Only one of the two guest files: both are (re)written, and a guest bridge file that
// exists keeps every other key, its order and its spacing.
TEST_F(NetworkMigrationTest, OneGuestFilePresentRewritesBoth) {
    const std::string own =
        "# guest bridge\nDEVICE=gbr\nTYPE=bridge\nPRIMARY=gwlan\nMTU=1500\n"
        "IPADDR=10.9.9.1\nONBOOT=yes\nNETMASK=255.0.0.0\nSTP=on\n";
    Write(kGbr, own);
    EXPECT_EQ(Call(UpdateGuestNetConf), 0);
    EXPECT_EQ(File(kGbr),
              "# guest bridge\nDEVICE=gbr\nTYPE=bridge\nPRIMARY=gwlan\nMTU=1500\n"
              "IPADDR=10.0.6.1\nONBOOT=yes\nNETMASK=255.255.255.0\nSTP=on\n");
    EXPECT_NE(File(kGbrConf).find("dhcp-range=set:gbr,10.0.6.2,10.0.6.254,255.255.255.0,86400\n"),
              std::string::npos);
    EXPECT_EQ(File(kGbrInfo), "enable=\"no\"\n");

    // The DHCP conf alone, with a server the user switched on: it stays on and gets the
    // settings; the bridge file is made.
    Start(ApplianceDescription(), std::nullopt);
    Write(kGbrInfo, "enable=\"yes\"\n");
    Write(kGbrConf, "interface=gbr\ndhcp-range=set:gbr,1.1.1.2,1.1.1.3,255.255.255.0,60\n");
    EXPECT_EQ(Call(UpdateGuestNetConf), 0);
    EXPECT_EQ(File(kGbrInfo), "enable=\"yes\"\n");
    EXPECT_NE(File(kGbrConf).find("dhcp-range=set:gbr,10.0.6.2,10.0.6.254,255.255.255.0,86400\n"),
              std::string::npos);
    EXPECT_NE(File(kGbr).find("IPADDR=10.0.6.1\n"), std::string::npos);

    // Both files there: the guest network is the user's, nothing changes.
    Start(ApplianceDescription(), std::nullopt);
    Write(kGbr, own);
    Write(kGbrConf, "interface=gbr\n");
    const std::map<std::string, std::string> before = NetworkFiles();
    EXPECT_EQ(Call(UpdateGuestNetConf), 0);
    EXPECT_EQ(NetworkFiles(), before);
}

// The wireless files go only on models without PCI wireless; the guest network comes
// only on models with it.
TEST_F(NetworkMigrationTest, WirelessFilesFollowTheModel) {
    // With wireless (the installed system): nothing of the wireless set is removed.
    std::map<std::string, std::string> before = NetworkFiles();
    EXPECT_EQ(Call(RemovePciWifiConf), 0);
    EXPECT_EQ(NetworkFiles(), before);

    for (const char *defaults : {"support_pci_wifi=\"no\"\n", ""}) {
        SCOPED_TRACE(defaults);
        Start(ApplianceDescription(), std::nullopt);
        SetDefaultsKey(defaults);
        Write(kEth0, "DEVICE=eth0\nBRIDGE=br0\nBOOTPROTO=dhcp\nONBOOT=yes\n");
        Write(std::string(kNet) + "ifcfg-br0", "DEVICE=br0\nTYPE=bridge\n");
        before = NetworkFiles();
        EXPECT_EQ(Call(UpdateGuestNetConf), 0);
        EXPECT_EQ(NetworkFiles(), before);
        EXPECT_EQ(Call(RemovePciWifiConf), 0);
        for (const char *gone :
             {"/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
              "/etc/sysconfig/network-scripts/ifcfg-br0", "/usr/vexa/etc/pci-wireless.info",
              "/etc/dhcpd/dhcpd-lbr0-lbr0.info", "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
              "/etc/hostapd/hostapd-wlan0.info", "/etc/hostapd/hostapd-wlan0.conf"})
            EXPECT_FALSE(Exists(gone)) << gone;
        EXPECT_EQ(File(kEth0), "DEVICE=eth0\nBOOTPROTO=dhcp\nONBOOT=yes\n");
        EXPECT_EQ(File(std::string(kNet) + "ifcfg-eth1"), before[std::string(kNet) + "ifcfg-eth1"]);
        // Nothing left to remove: still a success.
        EXPECT_EQ(Call(RemovePciWifiConf), 0);
    }
}

TEST_F(NetworkMigrationTest, MaxLanPortComesFromTheDefaults) {
    Write("/etc/vexainfo.conf", "supportraid=\"yes\"\nconfigured=\"yes\"\n");
    EXPECT_EQ(Call(MigrateCheckInfoMaxLanPort), 0);
    EXPECT_EQ(File("/etc/vexainfo.conf"), "supportraid=\"yes\"\nconfigured=\"yes\"\nmaxlanport=\"2\"\n");
    EXPECT_TRUE(Logged("[MigrateCheckInfoMaxLanPort] Success !"));

    // A live value that differs is replaced in place.
    Write("/etc/vexainfo.conf", "maxlanport=4\nconfigured=\"yes\"\n");
    EXPECT_EQ(Call(MigrateCheckInfoMaxLanPort), 0);
    EXPECT_EQ(File("/etc/vexainfo.conf"), "maxlanport=\"2\"\nconfigured=\"yes\"\n");

    // Absent from the defaults: the live file is not touched, and the action fails.
    Start(ApplianceDescription(), std::nullopt);
    SetDefaultsKey("support_pci_wifi=\"yes\"\n");
    const std::string live = File("/etc/vexainfo.conf");
    EXPECT_EQ(Call(MigrateCheckInfoMaxLanPort), -1);
    EXPECT_EQ(File("/etc/vexainfo.conf"), live);
    EXPECT_TRUE(LoggedMatching(R"(\[MigrateCheckInfoMaxLanPort\] failed to get maxlanport from )"
                               R"(/etc.defaults/vexainfo.conf errno=\[0x2000 file_get_key_value:\d+\])"));
    EXPECT_TRUE(Logged("[MigrateCheckInfoMaxLanPort] Failed !"));
}

// The old "domain_dns" setting becomes the static name server, and goes in every case.
TEST_F(NetworkMigrationTest, DomainDnsBecomesTheStaticNameServer) {
    struct Case {
        const char *value;  // null: no key
        int result;
        const char *servers;  // resolv.conf.static afterwards; null: not written
    };
    const Case cases[] = {
        {"192.168.1.53", 0, "nameserver\t192.168.1.53\n"},
        {"2001:db8:0:0:1:0:0:53", 0, "nameserver\t2001:db8:0:0:1:0:0:53\n"},
        {"nas.example.com", -1, nullptr},
        {"192.168.1", -1, nullptr},
        {"", -1, nullptr},  // found, but no address
        {nullptr, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        Start(ApplianceDescription(), std::nullopt);
        std::string live = "supportraid=\"yes\"\ndns_mode=\"dhcp\"\n";
        if (c.value) live += std::string("domain_dns=\"") + c.value + "\"\n";
        live += "configured=\"yes\"\n";
        Write("/etc/vexainfo.conf", live);
        EXPECT_EQ(Call(MigrateDomainDns), c.result);
        const std::string after = File("/etc/vexainfo.conf");
        EXPECT_EQ(after.find("domain_dns"), std::string::npos) << after;
        if (c.servers) {
            EXPECT_EQ(File("/etc/resolv.conf.static"), c.servers);
            EXPECT_EQ(File("/etc/resolv.conf"), c.servers);
            EXPECT_EQ(after, "supportraid=\"yes\"\ndns_mode=\"static\"\nconfigured=\"yes\"\n");
        } else {
            EXPECT_FALSE(Exists("/etc/resolv.conf.static"));
            EXPECT_EQ(File("/etc/resolv.conf"), "nameserver 192.168.1.1\n");
            EXPECT_EQ(after, "supportraid=\"yes\"\ndns_mode=\"dhcp\"\nconfigured=\"yes\"\n");
        }
    }
}

}  // namespace
