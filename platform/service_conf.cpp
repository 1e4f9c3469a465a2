#include "platform/service_conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "corelib/err.h"
#include "corelib/file_enum_dir.h"
#include "corelib/file_line.h"
#include "corelib/file_lock.h"
#include "corelib/file_ops.h"
#include "corelib/file_section.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"

namespace {

// "tcp", "udp" or "tcp,udp" for a mask.
std::string ProtocolText(int protocols) {
    std::string text;
    if (protocols & kServiceProtoTcp) text = "tcp";
    if (protocols & kServiceProtoUdp) text += text.empty() ? "udp" : ",udp";
    return text;
}

bool CopyOut(const std::string &text, char *out, int size) {
    if (text.size() + 1 > static_cast<size_t>(size)) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    return true;
}
}  // namespace

VEXA_SERVICE_CONF_PORT *VEXAServiceConfPortAlloc(int kind, int range, int protocols, int first, int last) {
    static constexpr const char *kModule = "service_conf_port";
    const bool has_protocol = (protocols & (kServiceProtoTcp | kServiceProtoUdp)) != 0;
    if (kind < 0 || kind >= 2 || range < 0 || range >= 2 || !has_protocol || (range == 1 && last < first)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Bad Parameters!%s", VLIBCErrFormat().c_str());
        return nullptr;
    }
    auto *port = static_cast<VEXA_SERVICE_CONF_PORT *>(std::calloc(1, sizeof(VEXA_SERVICE_CONF_PORT)));
    if (port == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Failed to allocate VEXA_SERVICE_CONF_PORT! %s", VLIBCErrFormat().c_str());
        return nullptr;
    }
    *port = VEXA_SERVICE_CONF_PORT{kind, range, protocols, first, range == 1 ? last : first, nullptr};
    return port;
}

void VEXAServiceConfPortFree(VEXA_SERVICE_CONF_PORT *list) {
    while (list != nullptr) {
        VEXA_SERVICE_CONF_PORT *next = list->next;
        std::free(list);
        list = next;
    }
}

VEXA_SERVICE_CONF_SECTION *VEXAServiceConfSectionAlloc() {
    static constexpr const char *kModule = "service_conf_port";
    auto *section =
        static_cast<VEXA_SERVICE_CONF_SECTION *>(std::calloc(1, sizeof(VEXA_SERVICE_CONF_SECTION)));
    if (section == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Failed to allocate VEXA_SERVICE_CONF_SECTION! %s", VLIBCErrFormat().c_str());
    }
    return section;
}

void VEXAServiceConfSectionFree(VEXA_SERVICE_CONF_SECTION *list) {
    while (list != nullptr) {
        VEXA_SERVICE_CONF_SECTION *next = list->next;
        VEXAServiceConfPortFree(list->src_ports);
        VEXAServiceConfPortFree(list->dst_ports);
        std::free(list);
        list = next;
    }
}

int VEXAServiceConfPortText(const VEXA_SERVICE_CONF_PORT *list, char *ports, int ports_size, char *protos,
                            int protos_size) {
    static constexpr const char *kModule = "service_conf_port";
    if (list == nullptr || ports == nullptr || protos == nullptr || ports_size <= 0 || protos_size <= 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::string text;
    for (const VEXA_SERVICE_CONF_PORT *p = list; p != nullptr; p = p->next) {
        if (p->protocols != list->protocols) {
            VLIBC_SET_ERR(vlibc::kErrBadFormat);
            VLOG_ERR("Different protocol in port linked list%s", VLIBCErrFormat().c_str());
            return -1;
        }
        if (!text.empty()) text += ',';
        if (p->range == 1) {
            const int low = p->first < p->last ? p->first : p->last;
            const int high = p->first < p->last ? p->last : p->first;
            text += std::to_string(low) + ":" + std::to_string(high);
        } else {
            text += std::to_string(p->first);
        }
    }
    if (!CopyOut(text, ports, ports_size) || !CopyOut(ProtocolText(list->protocols), protos, protos_size)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    return 0;
}

namespace {

bool Filled(const char *text) { return text != nullptr && text[0] != '\0'; }

bool ValidRequest(const VEXA_SERVICE_CONF_FILE *file, const VEXA_SERVICE_CONF_SECTION *section) {
    return file != nullptr && section != nullptr && file->operation >= 1 && file->operation <= 2 &&
           file->service >= 1 && file->service <= 31 && file->write_mode >= 1 && file->write_mode <= 3 &&
           file->targets >= 1 && file->targets <= 31 && file->folder >= 1 && file->folder <= 3 &&
           Filled(file->file_name) && Filled(file->section_name) && section->dst_ports != nullptr &&
           Filled(section->name) && Filled(section->desc) && Filled(section->title);
}

// "69/udp" from a port list; false after the list was refused.
bool PortListText(const VEXA_SERVICE_CONF_PORT *list, std::string *text) {
    char ports[1024];
    char protos[16];
    if (VEXAServiceConfPortText(list, ports, sizeof ports, protos, sizeof protos) != 0) return false;
    *text = std::string(ports) + "/" + protos;
    return true;
}

std::string Quoted(const std::string &value) { return "\"" + value + "\""; }

// The keys of the section, each value in double quotes. False after logging the key that
// could not be set.
bool FillHash(VLIBSzHash **hash, const VEXA_SERVICE_CONF_SECTION *s, const std::string &dst,
              const std::string *src) {
    static constexpr const char *kModule = "service_conf_section_set";
    struct Pair {
        const char *key;
        std::string value;
        bool wanted;
    };
    const Pair pairs[] = {
        {"port_forward", s->port_forward == 1 ? "yes" : "no", true},
        {"desc", s->desc, true},
        {"desc_key", std::string(s->desc_category) + ":" + s->desc_key,
         Filled(s->desc_category) && Filled(s->desc_key)},
        {"title", s->title, true},
        {"title_key", std::string(s->title_category) + ":" + s->title_key,
         Filled(s->title_category) && Filled(s->title_key)},
        {"dst.ports", dst, true},
        {"src.ports", src ? *src : std::string(), src != nullptr},
    };
    for (const Pair &p : pairs) {
        if (!p.wanted) continue;
        if (VLIBCSzHashSetValue(hash, p.key, Quoted(p.value).c_str()) < 0) {
            VLOG_ERR("Failed ot set %s into Hash", p.key);
            return false;
        }
    }
    return true;
}

// The file target: set the section's keys into the service file. `*created` tells whether
// the file was made here.
int WriteServiceFile(const VEXA_SERVICE_CONF_FILE *file, const VEXA_SERVICE_CONF_SECTION *section,
                     const std::string &dst, const std::string *src, const std::string &path, bool *created) {
    static constexpr const char *kModule = "service_conf_section_set";
    const char *folder = (file->folder & kServiceFolderSystem) ? kServiceSystemDir : kServicePackageDir;
    if (VLIBCFileIsRegular(path.c_str()) != 1) {
        const std::string mkdir = std::string("/bin/mkdir -p ") + ShellQuote(folder);
        if (VLIBCProcSystem(mkdir.c_str()) != 0) {
            VLOG_ERR("%s failed.(errno:%d/%m)", mkdir.c_str(), errno);
            return -1;
        }
        if (VLIBCFileTouch(path.c_str()) != 0) {
            VLOG_ERR("Failed to touch %s", path.c_str());
            return -1;
        }
        *created = true;
    }
    vlibc::SzHashOwner hash(1024);
    if (!hash || VLIBCFileGetSection(path.c_str(), file->section_name, hash.addr()) < 0) {
        VLOG_ERR("failed to get section(%s) from %s", file->section_name, path.c_str());
        return -1;
    }
    if (!FillHash(hash.addr(), section, dst, src)) return -1;
    // Replace the section where it stands; append it when the file has none of that name.
    const int replaced = VLIBCFileSetSection(path.c_str(), file->section_name, nullptr, hash.get(), nullptr);
    if (replaced < 0) return -1;
    if (replaced == 0 && VLIBCFileAddSection(path.c_str(), file->section_name, hash.get(), nullptr) != 1)
        return -1;
    return 0;
}
}  // namespace

int VEXAServiceConfSectionSet(const VEXA_SERVICE_CONF_FILE *file, const VEXA_SERVICE_CONF_SECTION *section) {
    static constexpr const char *kModule = "service_conf_section_set";
    if (!ValidRequest(file, section)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Bad Parameters!%s", VLIBCErrFormat().c_str());
        return -1;
    }
    // The firewall, the router and the service manager are not reachable from here; a
    // request that needs them is refused whole rather than done in part.
    const char *missing = nullptr;
    if (file->targets & kServiceTargetFirewall)
        missing = "registering with the firewall";
    else if (file->targets & kServiceTargetPortForward)
        missing = "router port forwarding";
    else if (file->operation != 1)
        missing = "restarting a service";
    else if (file->write_mode != 1)
        missing = "this write mode";
    if (missing != nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("%s is not supported on this appliance (section %s)", missing, file->section_name);
        return -1;
    }

    std::string dst;
    std::string src;
    if (!PortListText(section->dst_ports, &dst)) return -1;
    if (section->src_ports != nullptr && !PortListText(section->src_ports, &src)) return -1;

    const size_t slash = dst.rfind('/');
    const std::string ports = dst.substr(0, slash);
    const std::string protos = dst.substr(slash + 1);
    const int conflict =
        VEXAServicePortConflictCheck(file->section_name, ports.c_str(), protos.c_str(), file->targets);
    if (conflict < 0) return -1;
    if (conflict == 1) {
        VLIBC_SET_ERR(kErrServicePortConflict);
        VLOG_ERR("Port conflict with existing ports! (port: %s)%s", dst.c_str(), VLIBCErrFormat().c_str());
        return -1;
    }

    const char *folder = (file->folder & kServiceFolderSystem) ? kServiceSystemDir : kServicePackageDir;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", folder, file->file_name);
    bool created = false;
    if (WriteServiceFile(file, section, dst, section->src_ports ? &src : nullptr, path, &created) != 0) {
        if (created) (void)::unlink(path);  // best effort: the file held nothing of value
        return -1;
    }
    return 0;
}

namespace {
constexpr int kListFiles = 0x80;

struct PortRange {
    int low;
    int high;
};

bool ParseNumber(std::string_view text, int *out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size() && *out >= 0;
}

// "69" -> {69,69}; "21,990:1000" -> {21,21},{990,1000}. False for anything else.
bool ParsePorts(std::string_view text, std::vector<PortRange> *out) {
    if (text.empty()) return false;
    while (true) {
        const size_t comma = text.find(',');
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
            return 0;
        }
        if (comma == std::string_view::npos) return mask;
        text.remove_prefix(comma + 1);
    }
}

bool Overlap(const std::vector<PortRange> &a, const std::vector<PortRange> &b) {
    for (const PortRange &x : a)
        for (const PortRange &y : b)
            if (x.low <= y.high && y.low <= x.high) return true;
    return false;
}

// 1 when a section of `file` other than `section` claims one of the ports, 0 when none
// does, -1 when the file cannot be read.
int FileConflicts(const std::string &file, const char *section, const std::vector<PortRange> &ports,
                  int protocols) {
    static constexpr const char *kModule = "service_port_conflict";
    vlibc::SzListOwner names(512);
    if (!names) return -1;
    if (VLIBCFileEnumSection(file.c_str(), names.addr()) < 0) {
        VLOG_ERR("failed to read the sections of %s %s", file.c_str(), VLIBCErrFormat().c_str());
        return -1;
    }
    for (int i = 0; i < names.get()->count; ++i) {
        const char *name = VLIBCSzListGet(names.get(), i);
        if (name == nullptr || std::string_view(name) == section) continue;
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
    static constexpr const char *kModule = "service_port_conflict";
    std::vector<PortRange> wanted;
    const int protocols = protos ? ParseProtocols(protos) : 0;
    if (folders == nullptr || section == nullptr || ports == nullptr || protocols == 0 ||
        !ParsePorts(ports, &wanted)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    for (const char *const *folder = folders; *folder != nullptr; ++folder) {
        struct stat st {};
        if (::stat(*folder, &st) != 0 && errno == ENOENT) continue;  // nothing described there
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
