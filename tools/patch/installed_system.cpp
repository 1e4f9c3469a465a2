#include "tools/patch/installed_system.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

namespace vexa_patch {

std::string VersionText(const Installed &s) {
    return "majorversion=\"" + s.major + "\"\nminorversion=\"" + s.minor + "\"\nbuildphase=\"" +
           s.phase + "\"\nbuildnumber=\"" + s.build + "\"\n";
}

std::string VexainfoText(const Installed &s, bool raid) {
    std::string text = std::string("supportraid=\"") + (raid ? "yes" : "no") + "\"\n";
    if (s.has_unique) text += "unique=\"" + s.unique + "\"\n";
    return text;
}

std::vector<InstalledFile> InstalledFiles(const Installed &installed, bool raid) {
    std::string defaults = VexainfoText(installed, raid);
    if (installed.support_uart2) defaults += "supportuart2=\"yes\"\n";
    std::string user = VexainfoText(installed, raid);
    if (installed.enable_rc_power) user += "enableRCPower=\"" + *installed.enable_rc_power + "\"\n";
    std::vector<InstalledFile> files = {{kDefaultsVexainfoPath, defaults + ServiceDefaultsText()},
                                        {kVexainfoPath, user + ServiceSettingsText(installed)},
                                        {kDefaultsVersionPath, VersionText(installed)}};
    for (InstalledFile &f : ServiceFiles(installed)) files.push_back(std::move(f));
    return files;
}

namespace {

// The installed build as a number (0 when it is not one: then no old key is laid down).
long BuildNumber(const Installed &installed) {
    return AllDigits(installed.build) && installed.build.size() < 10 ? std::stol(installed.build) : 0;
}

bool BuildUpTo(const Installed &installed, long last) {
    const long build = BuildNumber(installed);
    return build > 0 && build <= last;
}

constexpr const char *kNetDir = "/etc/sysconfig/network-scripts/";

const char *const kSmbConf =
    "[global]\n"
    "\tworkgroup=WORKGROUP\n"
    "\tsecurity=user\n"
    "\tserver string=VOS\n"
    "\tmax protocol=SMB2\n"
    "\tpassdb backend=smbpasswd:/usr/vexa/etc/private/smbpasswd\n"
    "\tunix charset=utf8\n";

const char *const kNsswitch =
    "# Name Service Switch\n"
    "passwd:     files winbind\n"
    "shadow:     files winbind\n"
    "group:      files winbind\n"
    "hosts:      files dns\n"
    "networks:   files\n"
    "services:   files\n";

// A password-file line with placeholder hashes.
std::string SmbAccount(const std::string &user, int uid) {
    return user + ":" + std::to_string(uid) +
           ":XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-5F3A1B2C:\n";
}

}  // namespace

std::string ServiceDefaultsText() {
    return "support_pci_wifi=\"yes\"\nmaxlanport=\"2\"\nsupportdomain=\"yes\"\n";
}

std::string ServiceSettingsText(const Installed &installed) {
    std::string text =
        "maxlanport=\"2\"\nconfigured=\"yes\"\nrunsamba=\"yes\"\nldapbinded=\"yes\"\n"
        "domainjoined=\"no\"\nenableduserhome=\"yes\"\ndns_mode=\"dhcp\"\n";
    if (BuildUpTo(installed, 2534)) text += "cifs_recycle_bin_enabled=\"yes\"\n";
    if (BuildUpTo(installed, 2615)) text += "domain_dns=\"192.168.1.1\"\n";
    return text;
}

std::vector<InstalledFile> ServiceFiles(const Installed &installed) {
    const std::string net = kNetDir;
    std::string smbpasswd;
    if (BuildUpTo(installed, 2198)) smbpasswd += SmbAccount("root", 0) + SmbAccount("guest", 1023);
    smbpasswd += SmbAccount("admin", 1024) + SmbAccount("anna", 1026);
    return {
        {net + "ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=dhcp\nONBOOT=yes\n"},
        {net + "ifcfg-eth1", "DEVICE=eth1\nBOOTPROTO=dhcp\nONBOOT=yes\n"},
        {net + "ifcfg-wlan0", "DEVICE=wlan0\nBRIDGE=lbr0\nONBOOT=yes\n"},
        {net + "ifcfg-lbr0",
         "DEVICE=lbr0\nTYPE=bridge\nPRIMARY=wlan0\nLOCAL_LAN=yes\nONBOOT=yes\nBOOTPROTO=static\n"
         "IPADDR=10.0.5.1\nNETMASK=255.255.255.0\n"},
        {"/etc/dhcpd/dhcpd-lbr0-lbr0.info", "enable=\"yes\"\n"},
        {"/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
         "interface=lbr0\n"
         "dhcp-range=set:lbr0,10.0.5.2,10.0.5.254,255.255.255.0,86400\n"
         "dhcp-option=tag:lbr0,option:router,10.0.5.1\n"
         "dhcp-option=tag:lbr0,option:dns-server,10.0.5.1\n"},
        {"/etc/hostapd/hostapd-wlan0.info", "enable=\"yes\"\n"},
        {"/etc/hostapd/hostapd-wlan0.conf",
         "interface=wlan0\nbridge=lbr0\ndriver=nl80211\nssid=VOS-wireless\nhw_mode=g\nchannel=6\n"},
        {"/usr/vexa/etc/pci-wireless.info", "device=\"wlan0\"\nvendor=\"0x168c\"\nproduct=\"0x0032\"\n"},
        {"/etc/dhcpc/resolv.conf", "nameserver 192.168.1.1\n"},
        {"/etc/resolv.conf", "nameserver 192.168.1.1\n"},
        {"/usr/vexa/etc.defaults/smb.conf", kSmbConf},
        {"/usr/vexa/etc/smb.conf", kSmbConf},
        {"/usr/vexa/etc/private/smbpasswd", smbpasswd, 0600},
        {"/usr/vexa/etc/share.conf",
         "[public]\npath=/volume1/public\nrecyclebin=no\n"
         "[photo]\npath=/volume1/photo\nrecyclebin=yes\n"
         "[backup]\npath=/volume1/backup\n"},
        {"/etc.defaults/nsswitch.conf", kNsswitch},
        {"/etc/nsswitch.conf", kNsswitch},
    };
}

std::vector<InstalledFile> SystemPartitionFiles(const Installed &installed, bool raid) {
    return {{kDefaultsVersionPath, VersionText(installed)},
            {kDefaultsVexainfoPath, VexainfoText(installed, raid)}};
}

std::vector<InstalledFile> BootPartitionFiles(const Installed &installed) {
    // Sizes unlike the default patch's, so that an image left unreplaced shows in a listing.
    static const std::pair<const char *, size_t> kImages[] = {
        {"zImage", 7000}, {"rd.gz", 5000}, {"vender", 480}, {"grub_cksum.vexa", 88}};
    std::vector<InstalledFile> files;
    std::vector<ChecksumRecord> records;
    std::string list;
    for (const auto &[name, size] : kImages) {
        const std::string data = FillerBytes("installed " + installed.build + " " + name, size);
        ChecksumRecord rec;
        std::string error;
        // Cannot fail: the images are small and sampled at their default position.
        if (ChecksumRecordOf(name, data, std::nullopt, &rec, &error)) {
            list += rec.Line() + "\n";
            records.push_back(rec);
        }
        files.push_back({std::string("/") + name, data});
    }
    list += ChecksumTrailer(records) + "\n";
    files.push_back({"/checksum.vexa", list});
    return files;
}

std::vector<InstalledFile> FactoryPartitionFiles(const Installed &installed) {
    return {{"/EFI/boot/VexaBootLoader.efi",
             FillerBytes("installed " + installed.build + " VexaBootLoader.efi", 3000)},
            {"/startup.nsh", "fs0:\\EFI\\boot\\VexaBootLoader.efi\r\n"}};
}

namespace {

void PutBigEndian32(std::string *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string CompiledZone(const std::string &abbreviation, int utc_offset) {
    const std::string chars = abbreviation + std::string(1, '\0');
    std::string z = "TZif";
    z.append(16, '\0');  // version 1, then 15 reserved bytes
    // Counts: UT/local indicators, standard/wall indicators, leap seconds, transitions,
    // local time types, abbreviation characters.
    for (uint32_t count : {0u, 0u, 0u, 0u, 1u, static_cast<uint32_t>(chars.size())}) PutBigEndian32(&z, count);
    PutBigEndian32(&z, static_cast<uint32_t>(utc_offset));
    z.push_back('\0');  // not daylight-saving time
    z.push_back('\0');  // abbreviation index
    return z + chars;
}

bool AllDigits(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool ParseMajorMinor(const std::string &text, Installed *installed) {
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return false;
    const std::string major = text.substr(0, dot);
    const std::string minor = text.substr(dot + 1);
    if (!AllDigits(major) || !AllDigits(minor)) return false;
    installed->major = major;
    installed->minor = minor;
    return true;
}

}  // namespace vexa_patch
