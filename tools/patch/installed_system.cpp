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
    return {{kDefaultsVexainfoPath, VexainfoText(installed, raid)},
            {kVexainfoPath, VexainfoText(installed, raid)},
            {kDefaultsVersionPath, VersionText(installed)}};
}

std::vector<InstalledFile> SystemPartitionFiles(const Installed &installed, bool raid) {
    return {{kDefaultsVersionPath, VersionText(installed)},
            {kDefaultsVexainfoPath, VexainfoText(installed, raid)}};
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
