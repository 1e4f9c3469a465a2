/*
 * Writes one service description into its sectioned file after checking that no other service
 * claims its ports. The request is validated, refused if it needs something this appliance lacks,
 * and its port lists become text, of which the destination part goes to the conflict check. Only
 * then is the service file touched. The write step sets the new keys over what the section already
 * holds and reports whether it made the file, so that the caller can remove it on failure.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "corelib/err.h"
#include "corelib/file_ops.h"
#include "corelib/file_section.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "platform/service_conf.h"

namespace {

constexpr const char *kModule = "service_conf_section_set";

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
    // A list whose text needs more than 1024 bytes is refused rather than cut. The longest
    // protocol text, "tcp,udp", takes 8 bytes with its NUL.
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
    struct Pair {
        const char *key;
        std::string value;
        bool wanted;
    };
    // Every value is built before wanted is looked at, which is why a null src gets an empty
    // string here. A category and its key are joined with a colon only when both are filled.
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
        // Skipping does not remove a key: an entry the hash already has under that name stays.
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
    const char *folder = (file->folder & kServiceFolderSystem) ? kServiceSystemDir : kServicePackageDir;
    if (VLIBCFileIsRegular(path.c_str()) != 1) {
        // -p lets the command succeed when the folder is already there, and quoting keeps the
        // folder one shell word.
        const std::string mkdir = std::string("/bin/mkdir -p ") + ShellQuote(folder);
        if (VLIBCProcSystem(mkdir.c_str()) != 0) {
            VLOG_ERR("%s failed.(errno:%d/%m)", mkdir.c_str(), errno);
            return -1;
        }
        // *created is set only after this succeeds, so a failure up to here makes the caller
        // delete nothing.
        if (VLIBCFileTouch(path.c_str()) != 0) {
            VLOG_ERR("Failed to touch %s", path.c_str());
            return -1;
        }
        *created = true;
    }
    // The hash starts from the section's present entries. Only a negative result ends the write; 0
    // goes on and the keys are filled in below.
    vlibc::SzHashOwner hash(1024);
    if (!hash || VLIBCFileGetSection(path.c_str(), file->section_name, hash.addr()) < 0) {
        VLOG_ERR("failed to get section(%s) from %s", file->section_name, path.c_str());
        return -1;
    }
    if (!FillHash(hash.addr(), section, dst, src)) return -1;
    // Replace the section where it stands; append it when the file has none of that name.
    const int replaced = VLIBCFileSetSection(path.c_str(), file->section_name, nullptr, hash.get(), nullptr);
    if (replaced < 0) return -1;
    // 0 from the replace step means no section of that name was found, and only then is one
    // appended; adding must report exactly 1.
    if (replaced == 0 && VLIBCFileAddSection(path.c_str(), file->section_name, hash.get(), nullptr) != 1)
        return -1;
    return 0;
}

}  // namespace

int VEXAServiceConfSectionSet(const VEXA_SERVICE_CONF_FILE *file, const VEXA_SERVICE_CONF_SECTION *section) {
    if (!ValidRequest(file, section)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Bad Parameters![0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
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

    // "21,990:1000/tcp" splits into "21,990:1000" and "tcp". PortListText puts in the slash
    // itself, so it is always found.
    const size_t slash = dst.rfind('/');
    const std::string ports = dst.substr(0, slash);
    const std::string protos = dst.substr(slash + 1);
    // Sections called file->section_name are passed over, so a service can be rewritten with the
    // ports it has. Source ports are not compared.
    const int conflict =
        VEXAServicePortConflictCheck(file->section_name, ports.c_str(), protos.c_str(), file->targets);
    if (conflict < 0) return -1;
    if (conflict == 1) {
        VLIBC_SET_ERR(kErrServicePortConflict);
        VLOG_ERR("Port conflict with existing ports! (port: %s)[0x%04X %s:%d]", dst.c_str(), VLIBCErrGet(),
                 VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }

    // This choice must match the one in WriteServiceFile, which creates the folder; otherwise the
    // file would be touched in a folder that was not made.
    const char *folder = (file->folder & kServiceFolderSystem) ? kServiceSystemDir : kServicePackageDir;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", folder, file->file_name);
    bool created = false;
    if (WriteServiceFile(file, section, dst, section->src_ports ? &src : nullptr, path, &created) != 0) {
        // Only a file made by this call is removed; one that existed before stays, and a newly
        // made folder stays too.
        if (created) (void)::unlink(path);  // best effort: the file held nothing of value
        return -1;
    }
    return 0;
}
