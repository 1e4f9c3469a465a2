/*
 * Finds out whether a wanted set of ports overlaps what other services claim. The wanted texts are
 * parsed once into ranges and a protocol mask; the ".sc" files of each folder are then read in
 * turn, and the "dst.ports" of their sections go through the same parsers before the two are
 * compared. The search stops at the first conflict or error. A malformed request is an error,
 * while a malformed claim in a file is passed over.
 */
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "corelib/err.h"
#include "corelib/file_enum_dir.h"
#include "corelib/file_line.h"
#include "corelib/file_section.h"
#include "corelib/log.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "platform/service_conf.h"

namespace {

constexpr const char *kModule = "service_port_conflict";
constexpr int kListFiles = 0x80;

struct PortRange {
    int low;
    int high;
};

bool ParseNumber(std::string_view text, int *out) {
    if (text.empty()) return false;
    // from_chars skips no spaces and reports overflow through ec. The end test refuses "69x", and
    // the sign test refuses "-5", which does parse as a number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// "69" -> {69,69}; "21,990:1000" -> {21,21},{990,1000}. False for anything else.
bool ParsePorts(std::string_view text, std::vector<PortRange> *out) {
    if (text.empty()) return false;
    while (true) {
        const size_t comma = text.find(',');
        // Without a comma, substr takes all that is left, so the last piece needs no case of its
        // own. A trailing comma, as in "21,", leaves an empty piece, which ParseNumber refuses.
        const std::string_view piece = text.substr(0, comma);
        const size_t colon = piece.find(':');
        PortRange r{};
        if (colon == std::string_view::npos) {
            if (!ParseNumber(piece, &r.low)) return false;
            r.high = r.low;
        } else if (!ParseNumber(piece.substr(0, colon), &r.low) ||
                   !ParseNumber(piece.substr(colon + 1), &r.high)) {
            return false;
        }
        // Overlap relies on low not being above high, so "1000:990" is stored as {990,1000}.
        if (r.high < r.low) std::swap(r.low, r.high);
        out->push_back(r);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

// "tcp" -> 1, "udp" -> 2, "tcp,udp" -> 3; 0 for anything else.
int ParseProtocols(std::string_view text) {
    int mask = 0;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view name = text.substr(0, comma);
        if (name == "tcp") {
            mask |= kServiceProtoTcp;
        } else if (name == "udp") {
            mask |= kServiceProtoUdp;
        } else {
            // One unknown name voids the whole text: "tcp,sctp" gives 0, and so do "TCP" and an
            // empty text.
            return 0;
        }
        if (comma == std::string_view::npos) return mask;
        text.remove_prefix(comma + 1);
    }
}

bool Overlap(const std::vector<PortRange> &a, const std::vector<PortRange> &b) {
    // Both ends count: 990:1000 meets 1000:1010 at port 1000, while 21 against 990:1000 fails
    // because 990 is above 21.
    for (const PortRange &x : a)
        for (const PortRange &y : b)
            if (x.low <= y.high && y.low <= x.high) return true;
    return false;
}

// 1 when a section of `file` other than `section` claims one of the ports, 0 when none
// does, -1 when the file cannot be read.
int FileConflicts(const std::string &file, const char *section, const std::vector<PortRange> &ports,
                  int protocols) {
    vlibc::SzListOwner names(512);
    if (!names) return -1;
    if (VLIBCFileEnumSection(file.c_str(), names.addr()) < 0) {
        VLOG_ERR("failed to read the sections of %s [0x%04X %s:%d]", file.c_str(), VLIBCErrGet(),
                 VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    for (int i = 0; i < names.get()->count; ++i) {
        const char *name = VLIBCSzListGet(names.get(), i);
        // The name alone decides, so a section called the same in another file is passed over too.
        if (name == nullptr || std::string_view(name) == section) continue;
        // A fresh hash for each section keeps an earlier "dst.ports" from being taken for this
        // one's.
        vlibc::SzHashOwner keys(512);
        if (!keys || VLIBCFileGetSection(file.c_str(), name, keys.addr()) < 0) return -1;
        const char *claim = VLIBCSzHashGetValue(keys.get(), "dst.ports");
        if (claim == nullptr) continue;
        const std::string_view text(claim);
        const size_t slash = text.rfind('/');
        if (slash == std::string_view::npos) continue;
        std::vector<PortRange> claimed;
        const int claimed_protocols = ParseProtocols(text.substr(slash + 1));
        if (claimed_protocols == 0 || !ParsePorts(text.substr(0, slash), &claimed)) continue;
        // 69/tcp and 69/udp can live side by side, since 1 & 2 is 0; a claim of "tcp,udp" (3)
        // meets either.
        if ((claimed_protocols & protocols) != 0 && Overlap(ports, claimed)) {
            VLOG_ERR("port %s is claimed by [%s] of %s", claim, name, file.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int VEXAServicePortConflictCheckIn(const char *const *folders, const char *section, const char *ports,
                                   const char *protos) {
    std::vector<PortRange> wanted;
    const int protocols = protos ? ParseProtocols(protos) : 0;
    // The order matters: ports is parsed only after its null test, and null protos already became
    // mask 0 above.
    if (folders == nullptr || section == nullptr || ports == nullptr || protocols == 0 ||
        !ParsePorts(ports, &wanted)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    for (const char *const *folder = folders; *folder != nullptr; ++folder) {
        struct stat st {};
        if (::stat(*folder, &st) != 0 && errno == ENOENT) continue;  // nothing described there
        // After another kind of stat failure st is still zeroed, so it does not pass as a folder
        // and ends as an error.
        if (!S_ISDIR(st.st_mode)) {
            VLIBC_SET_ERR(vlibc::kErrOpen);
            return -1;
        }
        vlibc::SzListOwner files(1024);
        if (!files || VLIBCFileEnumDir(*folder, ".sc", files.addr(), kListFiles | kFileLineEnd) < 0)
            return -1;
        for (int i = 0; i < files.get()->count; ++i) {
            const std::string file = std::string(*folder) + "/" + VLIBCSzListGet(files.get(), i);
            const int found = FileConflicts(file, section, wanted, protocols);
            if (found != 0) return found;
        }
    }
    return 0;
}

int VEXAServicePortConflictCheck(const char *section, const char *ports, const char *protos,
                                 int /*targets*/) {
    static constexpr const char *kFolders[] = {kServiceSystemDir, kServicePackageDir, nullptr};
    return VEXAServicePortConflictCheckIn(kFolders, section, ports, protos);
}
