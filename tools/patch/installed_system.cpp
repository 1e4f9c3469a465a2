#include "tools/patch/installed_system.h"

#include <algorithm>
#include <cctype>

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
    return {{kDefaultsVexainfoPath, defaults},
            {kVexainfoPath, user},
            {kDefaultsVersionPath, VersionText(installed)}};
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
