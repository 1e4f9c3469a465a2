/*
 * Builds, as text in memory, the files of an appliance that runs a given VOS build; writing them
 * anywhere is left to the caller. InstalledFiles joins the two vexainfo.conf texts and the VERSION
 * text with the lists for services, system settings and scheduled jobs, while separate functions
 * give the system, boot and factory partitions. The build field steers much of the content:
 * BuildNumber turns it into a number, and inclusive limits pick the keys, files and crontab lines
 * of that age. The functions share only constants, so they can be called in any order.
 */
#include "tools/patch/installed_system.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

namespace vexa_patch {

std::string VersionText(const Installed &s) {
    return "majorversion=\"" + s.major + "\"\nminorversion=\"" + s.minor + "\"\nbuildphase=\"" + s.phase +
           "\"\nbuildnumber=\"" + s.build + "\"\n";
}

// Both vexainfo.conf files start with this text, so a key added here shows up in the factory copy,
// the user's copy and the system partition's copy alike.
std::string VexainfoText(const Installed &s, bool raid) {
    std::string text = std::string("supportraid=\"") + (raid ? "yes" : "no") + "\"\n";
    if (s.has_unique) text += "unique=\"" + s.unique + "\"\n";
    return text;
}

// The two settings texts grow side by side from the same start: supportuart2 goes only into the
// factory copy, enableRCPower and the live settings only into the user's. The three lists appended
// below name no path twice, so the order in which a caller writes the files does not matter.
std::vector<InstalledFile> InstalledFiles(const Installed &installed, bool raid) {
    std::string defaults = VexainfoText(installed, raid);
    if (installed.support_uart2) defaults += "supportuart2=\"yes\"\n";
    std::string user = VexainfoText(installed, raid);
    // Tests whether the setting is present, not whether it has text: an empty string still gives
    // the line enableRCPower="", and only nullopt leaves the key out.
    if (installed.enable_rc_power) user += "enableRCPower=\"" + *installed.enable_rc_power + "\"\n";
    user += ServiceSettingsText(installed);
    if (installed.settings) user += SystemSettingsText(installed);
    std::vector<InstalledFile> files = {{kDefaultsVexainfoPath, defaults + ServiceDefaultsText()},
                                        {kVexainfoPath, user},
                                        {kDefaultsVersionPath, VersionText(installed)}};
    // The list is a temporary that lives until the loop ends, so its elements can be moved out
    // instead of copied.
    for (InstalledFile &f : ServiceFiles(installed)) files.push_back(std::move(f));
    if (installed.settings) {
        for (InstalledFile &f : SystemSettingsFiles(installed)) files.push_back(std::move(f));
        for (InstalledFile &f : ScheduleFiles(installed)) files.push_back(std::move(f));
    }
    return files;
}

namespace {

// The installed build as a number (0 when it is not one: then no old key is laid down).
long BuildNumber(const Installed &installed) {
    // AllDigits has to come first, since std::stol throws on text without a number. Fewer than ten
    // digits means at most 999999999, which fits even a 32-bit long, so the conversion cannot
    // overflow either.
    return AllDigits(installed.build) && installed.build.size() < 10 ? std::stol(installed.build) : 0;
}

// The limit is inclusive: with last = 2615, build "2615" passes and "2616" does not. The test for
// build > 0 matters because a build that is no number comes back as 0, which would otherwise lie
// below every limit.
bool BuildUpTo(const Installed &installed, long last) {
    const long build = BuildNumber(installed);
    return build > 0 && build <= last;
}

// Keeps its closing slash, because ServiceFiles appends the interface file names to it directly.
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

// Stored forms of the notification passwords under the built-in scrambler key: the older
// layout (the scrambled text with its zero byte, Base64 up to a group that begins with
// it) and the current one (Base64 of exactly the scrambled bytes). "sms-Gate7" scrambles
// to nine bytes, so both layouts agree for it.
constexpr const char *kNotificationOld = "j0jEDbZXrSZO3G4A";
constexpr const char *kNotificationCurrent = "j0jEDbZXrSZO3G4=";
constexpr const char *kSmsEncoded = "n46kvtzIPwlw";

// A crontab line in the layout of the old releases' scheduled jobs.
std::string CronLine(const char *minute, const char *hours, const char *weekdays, const char *cmd) {
    // Day of month and month are fixed to "*" and the user to root, so callers choose only minute,
    // hours and weekdays. CronLine("30", "4", "0", cmd) gives the tab-separated fields 30, 4, *,
    // *, 0, root and cmd, matching the header line that ScheduleFiles writes.
    return std::string(minute) + "\t" + hours + "\t*\t*\t" + weekdays + "\troot\t" + cmd + "\n";
}

}  // namespace

std::string ServiceDefaultsText() {
    return "support_pci_wifi=\"yes\"\nmaxlanport=\"2\"\nsupportdomain=\"yes\"\n";
}

// Holds keys of the live file only; the factory copy gets ServiceDefaultsText instead. The default
// build 2900 lies above both limits, so neither the recycle-bin switch nor domain_dns appears for
// it.
std::string ServiceSettingsText(const Installed &installed) {
    std::string text =
        "maxlanport=\"2\"\nconfigured=\"yes\"\nrunsamba=\"yes\"\nldapbinded=\"yes\"\n"
        "domainjoined=\"no\"\nenableduserhome=\"yes\"\ndns_mode=\"dhcp\"\n";
    if (BuildUpTo(installed, 2534)) text += "cifs_recycle_bin_enabled=\"yes\"\n";
    if (BuildUpTo(installed, 2615)) text += "domain_dns=\"192.168.1.1\"\n";
    return text;
}

std::string SystemSettingsText(const Installed &s) {
    const long build = BuildNumber(s);
    std::string text = "timezone=\"Asia/Taipei\"\n";
    // The branches run from old to new, so each needs only its upper limit: 2520 takes the first,
    // 2521 and 2615 the second, 2616 the last. Reordering them would give old builds the wrong
    // key.
    if (build <= 2520) {
        text += "run_ntpdate=\"yes\"\n";
    } else if (build <= 2615) {
        text += "run_ntpd=\"yes\"\n";
    } else {
        text += "run_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n";
    }
    text += "runsnmpd=\"yes\"\n";
    text += "sata_deep_sleep_en=\"yes\"\nsatadeepsleeptimer=\"20\"\n";
    text += "ddns_update=\"yes\"\nddns_select=\"Vexatech\"\n";
    // The key name changes along with the form: the plain password sits under eventpass, both
    // encoded layouts under eventpasscrypted. Build 2178 gets the first, 2179 to 2205 the older
    // layout, and 2206 onwards the current one.
    if (build <= 2178) {
        text += std::string("eventpass=\"") + kNotificationPassword + "\"\n";
    } else {
        text += std::string("eventpasscrypted=\"") +
                (build <= 2205 ? kNotificationOld : kNotificationCurrent) + "\"\n";
    }
    text += "eventmail1=\"admin@example.com\"\n";
    return text;
}

std::vector<InstalledFile> ServiceFiles(const Installed &installed) {
    const std::string net = kNetDir;
    std::string smbpasswd;
    // The root and guest accounts come before the ordinary ones, and only on builds up to 2198;
    // later builds list just admin and anna. The finished text is stored below with mode 0600,
    // unlike the other files here, which keep the default 0644.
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

std::vector<InstalledFile> SystemSettingsFiles(const Installed &installed) {
    const long build = BuildNumber(installed);
    const std::string site =
        "<VirtualHost *:%PORT%>\n"
        "    DocumentRoot /var/services/web\n"
        "    RewriteEngine on\n"
        "    RewriteRule ^/admin(.*)$ https://%{HTTP_HOST}:5001/admin$1 [R,L]\n"
        "</VirtualHost>\n";
    // Works on a copy of the template, so each call starts with the placeholder still in place.
    // Only the first "%PORT%" is replaced, and 6 is its length; the template must keep exactly
    // one, as a missing one would make replace throw out_of_range.
    auto with_port = [&site](const char *port) {
        std::string text = site;
        text.replace(text.find("%PORT%"), 6, port);
        return text;
    };
    // Several entries state the same fact and must change together. The zone is Asia/Taipei in the
    // clock file and in SystemSettingsText, "CST-8" in /etc/TZ and 8 * 3600 in /etc/localtime:
    // POSIX zone strings count hours west of UTC, so -8 there means eight hours east. Likewise,
    // the address in /tmp/ddns.info equals the ip of the Vexatech account.
    std::vector<InstalledFile> files = {
        // Time zone.
        {"/usr/share/zoneinfo/Timezone/Asia/Taipei", CompiledZone("CST", 8 * 3600)},
        {"/usr/share/zoneinfo/Timezone/Asia/Tokyo", CompiledZone("JST", 9 * 3600)},
        {"/usr/share/zoneinfo/Timezone/UTC", CompiledZone("UTC", 0)},
        {"/usr/share/zoneinfo/Timezone/tzlist", "Asia/Taipei=CST-8\nAsia/Tokyo=JST-9\nUTC=UTC0\n"},
        {"/etc/TZ", "CST-8\n"},
        {"/etc/localtime", CompiledZone("CST", 8 * 3600)},
        {"/etc/sysconfig/clock", "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n"},
        // NTP of the older style (its crontab job is one of ScheduleFiles).
        {"/etc/ntp.conf",
         "# NTP daemon configuration\n"
         "driftfile /var/lib/ntp/ntp.drift\n"
         "logfile /var/log/ntp.log\n"
         "restrict default nomodify notrap nopeer noquery\n"
         "restrict 127.0.0.1\n"
         "server time.vexa.example iburst\n"
         "server pool.ntp.org\n"
         "fudge 127.127.1.0 stratum 10\n"
         "includefile /etc/ntp.conf.pool\n"},
        {"/etc/ntp.conf.pool", "server 0.pool.ntp.org iburst\nserver 1.pool.ntp.org iburst\n"},
        // SNMP daemon.
        {"/usr/vexa/etc/snmpd.conf",
         "syslocation Server room\nsyscontact admin@example.com\nrocommunity public default\n"},
        // Notification through the SMS gateway, and dynamic DNS.
        {"/usr/vexa/etc/vexasms.conf",
         std::string("[vexasms]\nprovider=\"clickatell\"\nuser=\"vexa\"\npasswd=\"") + kSmsEncoded +
             "\"\nphone1=\"+886912345678\"\n"},
        {"/etc/ddns.conf",
         "[Vexatech]\n\tservice=true\n\tprovider=Vexatech\n\thostname=nas-4711.vexatech.example\n"
         "\tusername=owner@example.com\n\tpasswd=dd-Secret9\n\tnet=LAN\n\tip=203.0.113.20\n"
         "\tenable_heartbeat=no\n\tstatus=good\n"
         "[DynDNS]\n\tservice=false\n\tprovider=DynDNS\n\thostname=home.dyndns.example\n"
         "\tusername=home\n\tpasswd=dyn-Pw\n\tnet=MANUAL\n\tip=198.51.100.40\n"
         "\tenable_heartbeat=no\n\tstatus=-\n"},
        {"/tmp/ddns.info", "IP_LAN=\"203.0.113.20\"\n"},
        {"/tmp/ddns.status", "Vexatech=\"good\"\n"},
        // Service descriptions for the firewall (TFTP comes with a later release).
        {"/usr/vexa/etc/services.d/vexa_websys.sc",
         "[HTTP]\nport_forward=\"yes\"\ndesc=\"Web Station\"\ntitle=\"HTTP\"\ndst.ports=\"80,443/tcp\"\n"
         "[Admin]\nport_forward=\"yes\"\ndesc=\"Management "
         "UI\"\ntitle=\"Admin\"\ndst.ports=\"5000:5001/tcp\"\n"},
        {"/usr/vexa/etc/services.d/vexa_filesys.sc",
         "[SMB]\nport_forward=\"no\"\ndesc=\"Windows file service\"\ntitle=\"SMB\"\n"
         "dst.ports=\"137:139,445/tcp,udp\"\n"
         "[FTP]\nport_forward=\"yes\"\ndesc=\"FTP\"\ntitle=\"FTP\"\ndst.ports=\"21/tcp\"\n"},
        // Web sites; the alternate-port one rewrites to the admin port.
        {"/usr/vexa/etc/sites-available/vexa.conf", with_port("80")},
        {"/usr/vexa/etc/sites-available/vexa.alt_port.conf", with_port("8080")},
        {"/usr/vexa/etc/sites-enabled/vexa.alt_port.conf", with_port("8080")},
        // The mail server's configuration.
        {"/usr/vexa/postgrove/etc/main.cf", "myhostname = nas-4711\nmydomain = example.com\n"},
        {"/usr/vexa/postgrove/etc/master.cf", "smtp inet n - n - - smtpd\n"},
        {"/usr/vexa/postgrove/etc/aliases", "postmaster: root\n"},
        // Left behind by earlier releases.
        {"/usr/vexa/etc/manutil.conf", "enable=\"no\"\n"},
        {"/usr/vexa/etc/php.ini", "[PHP]\nmemory_limit = 64M\n"},
    };
    if (build <= 2170)
        files.push_back({"/usr/vexa/apache/conf/server-ca.crt",
                         "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"});
    // PhotoStation.sh belongs to a package: it calls a script under /var/packages/PhotoStation,
    // and the INFO file gives that package a description. custom.sh has no such package behind it,
    // so both kinds of start script occur in the folder.
    if (build <= 2201) {
        files.push_back({"/usr/local/etc/rc.d/PhotoStation.sh",
                         "#!/bin/sh\n/var/packages/PhotoStation/scripts/start-stop-status $1\n"});
        files.push_back({"/var/packages/PhotoStation/INFO", "package=\"PhotoStation\"\nversion=\"1.2\"\n"});
        files.push_back({"/usr/local/etc/rc.d/custom.sh", "#!/bin/sh\n/usr/local/bin/fan-quiet\n"});
    }
    return files;
}

std::vector<InstalledFile> ScheduleFiles(const Installed &installed) {
    const bool shares = BuildUpTo(installed, 2173);
    // Callers pass both spellings of the folder list and the build picks one: for "nightly", build
    // 2173 gives bkp_shares="music,photo" and build 2174 gives bkp_folders="/music:/photo".
    auto folders = [shares](const char *list, const char *paths) {
        return shares ? std::string("\tbkp_shares=\"") + list + "\"\n"
                      : std::string("\tbkp_folders=\"") + paths + "\"\n";
    };
    std::string crontab =
        "MAILTO=\"\"\n"
        "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
        "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
    crontab += CronLine("0", "4", "*", "/usr/bin/vacuumdb -a -z");
    crontab += CronLine("17", "*", "*", "cd / && run-parts --report /etc/cron.hourly");
    crontab += CronLine("0", "0", "*", "/bin/rm -f /var/log/*.html");
    crontab += CronLine("0", "3", "*", "/usr/sbin/ntpdate -b time.vexa.example");
    crontab += CronLine("30", "4", "0", "/usr/bin/vexa-logrotate --weekly");
    // The name after -a or --eq must equal a section name in the matching configuration file
    // below: nightly, offsite and vm_lun. The [cloud] job gets no crontab line on any build.
    if (BuildUpTo(installed, 3187)) {
        crontab += CronLine("30", "2", "1,3,5", "/usr/vexa/bin/vexalocalbkp -a \"nightly\"");
        crontab += CronLine("0", "0-22/2", "*", "/usr/vexa/bin/vexanetbkp -a \"offsite\"");
        crontab += CronLine("15", "1", "0", "/usr/vexa/bin/vexalunbkp --eq \"vm_lun\"");
    }
    // These two lines and smarttasks.info at the end describe the same tests, sda at 3:00 and
    // eu1d2 at 4:30, so they share the limit 3134 and have to be changed together.
    if (BuildUpTo(installed, 3134)) {
        crontab += CronLine("0", "3", "*", "/usr/vexa/bin/smartctl -t short /dev/sda");
        crontab += CronLine("30", "4", "0", "/usr/vexa/bin/smartctl -t long /dev/eu1d2");
    }
    // Each group has its own limit, so they drop out one by one: build 3134 has all three, 3150
    // has backups and power-off, 3180 only backups, and 3188 none.
    if (BuildUpTo(installed, 3174)) {
        crontab += CronLine("0", "1", "1,2,3,4,5", "/sbin/poweroff");
        crontab += CronLine("30", "23", "0,6", "/sbin/poweroff");
    }
    // The crontab text is copied into the list here, so any further job line has to be added above
    // this point.
    std::vector<InstalledFile> files = {
        {"/etc/crontab", crontab},
        {"/etc/vexalocalbkp.conf",
         "[nightly]\n" + folders("music,photo", "/music:/photo") + "\tbkp_dest=\"usbshare1\"\n"},
        {"/etc/vexanetbkp.conf",
         "[offsite]\n" + folders("docs", "/docs") + "\tbkp_server=\"backup.example.com\"\n"},
        {"/etc/vexanetbkps3.conf", "[cloud]\n" + folders("photo", "/photo") + "\tbucket=\"vos-photo\"\n"},
        {"/usr/vexa/etc/lunbkp/lunbkptask.conf",
         "[vm_lun]\n\tlunname=\"LUN-1\"\n\tbkp_server=\"\"\n\tbkp_ip=\"192.168.1.20\"\n"},
        {"/tmp/eunit.info", "eunit1_model=\"VEXA DX517\"\n"},
    };
    if (BuildUpTo(installed, 3134))
        files.push_back(
            {"/usr/vexa/etc/smarttasks.info", "sda\tquick\t7f\t3:00\neu1d2\textended\t1\t4:30\n"});
    return files;
}

// Here vexainfo.conf is the bare VexainfoText. InstalledFiles gives the same path a longer text,
// with the service defaults and, where set, supportuart2.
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
    // Each image gives one line in the list and one record for the trailer. With nullopt the
    // sample position is (size - 4) / 2, so zImage with 7000 bytes is sampled at 3498 and its key
    // is 3498 + 7000 = 10498. Records carry the bare name, while the file path gets a leading
    // slash.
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
    // The trailer adds up the records, so it can only be made after the loop. For the four sizes
    // above it starts "# Vexacksum 12568 18844", the total of the sizes and of the keys, followed
    // by the total of the sample sums.
    list += ChecksumTrailer(records) + "\n";
    files.push_back({"/checksum.vexa", list});
    return files;
}

// startup.nsh starts the loader by its path on the partition, written with backslashes after fs0:,
// so renaming or moving the loader means changing both entries.
std::vector<InstalledFile> FactoryPartitionFiles(const Installed &installed) {
    return {{"/EFI/boot/VexaBootLoader.efi",
             FillerBytes("installed " + installed.build + " VexaBootLoader.efi", 3000)},
            {"/startup.nsh", "fs0:\\EFI\\boot\\VexaBootLoader.efi\r\n"}};
}

namespace {

// TZif numbers are stored with the highest byte first whatever the host's byte order, hence the
// shifts instead of a memory copy: 28800 (0x7080) becomes 00 00 70 80. The counter has to be
// signed, as the loop ends when it reaches -8.
void PutBigEndian32(std::string *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string CompiledZone(const std::string &abbreviation, int utc_offset) {
    // The closing zero byte is part of the abbreviation table and is counted with it, so "CST"
    // gives a count of 4.
    const std::string chars = abbreviation + std::string(1, '\0');
    std::string z = "TZif";
    z.append(16, '\0');  // version 1, then 15 reserved bytes
    // Counts: UT/local indicators, standard/wall indicators, leap seconds, transitions,
    // local time types, abbreviation characters.
    for (uint32_t count : {0u, 0u, 0u, 0u, 1u, static_cast<uint32_t>(chars.size())})
        PutBigEndian32(&z, count);
    // The single local time type takes six bytes: offset, daylight flag and abbreviation index.
    // With the 44-byte header and "CST" plus its zero, the file has 54 bytes. The cast keeps a
    // negative offset in two's complement, so -3600 is stored as FF FF F1 F0.
    PutBigEndian32(&z, static_cast<uint32_t>(utc_offset));
    z.push_back('\0');  // not daylight-saving time
    z.push_back('\0');  // abbreviation index
    return z + chars;
}

bool AllDigits(const std::string &s) {
    // Empty text is refused explicitly, because all_of is true for an empty range. The lambda
    // takes unsigned char since isdigit is undefined for negative values, which a plain char above
    // 127 can become. Signs and spaces are refused too.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Splits at the first dot and checks both halves before storing either, so a refused text changes
// nothing. "4.1" gives "4" and "1"; "4." fails on the empty minor part, and "4.1.2" fails because
// "1.2" still holds a dot. The digits are kept as text, so leading zeros survive.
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
