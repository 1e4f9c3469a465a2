// The DHCP server's files for one interface and address range:
//   /etc/dhcpd/dhcpd-gbr-gbr.info   enable="yes"
//   /etc/dhcpd/dhcpd-gbr-gbr.conf   interface=gbr
//                                   dhcp-range=set:gbr,10.0.6.2,10.0.6.254,255.255.255.0,86400
//                                   dhcp-option=tag:gbr,option:router,10.0.6.1
//                                   dhcp-option=tag:gbr,option:dns-server,10.0.6.1
// (a search domain adds an "option:domain-search" line before the DNS line; a second DNS
// server is appended to the DNS line after a comma).
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/log.h"
#include "corelib/proc_exec.h"
#include "platform/conf_file_replace.h"
#include "platform/net.h"

namespace {
constexpr const char *kModule = "net_set_dhcp_server_config_files";

// A field of the record as a C string, never reading past its array.
template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// Fields become lines of the server's files: a line feed would add a line of its own (an
// option of the caller's choosing), and the interface and tag name files in the folder.
bool FieldsFit(const VEXA_DHCP_SERVER &s) {
    const std::string fields[] = {Field(s.first),  Field(s.last),   Field(s.interface),
                                  Field(s.domain), Field(s.dns1),   Field(s.dns2),
                                  Field(s.mask),   Field(s.router), Field(s.tag)};
    for (const std::string &f : fields)
        if (f.find_first_of("\n\r") != std::string::npos) return false;
    const std::string iface = Field(s.interface), tag = Field(s.tag);
    return !iface.empty() && !tag.empty() && iface.find('/') == std::string::npos &&
           tag.find('/') == std::string::npos;
}

// "dhcp-option=tag:<tag>,<option>,<value>\n"
std::string Option(const std::string &tag, const char *option, const std::string &value) {
    return "dhcp-option=tag:" + tag + "," + option + "," + value + "\n";
}
}  // namespace

int VEXANetSetDhcpServerConfigFiles(const VEXA_DHCP_SERVER *server, int enable) {
    if (server == nullptr || !FieldsFit(*server)) {
        VLOG_ERR("Bad parameters.");
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    if (VLIBCProcExec("/bin/mkdir", "-p", kNetDhcpdDir) != 0) {
        VLOG_ERR("Failed to mkdir [%s]", kNetDhcpdDir);
        return 0;
    }
    const std::string iface = Field(server->interface), tag = Field(server->tag);
    const std::string base = std::string(kNetDhcpdDir) + "/dhcpd-" + iface + "-" + tag;
    const std::string info = base + ".info", conf = base + ".conf";

    if (int code = vexa::ReplaceFileText(info.c_str(), enable ? "enable=\"yes\"\n" : "enable=\"no\"\n");
        code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Failed to open file [%s].", info.c_str());
        return 0;
    }
    if (!enable) return 1;

    std::string text = "interface=" + iface + "\n";
    text += "dhcp-range=set:" + tag + "," + Field(server->first) + "," + Field(server->last) + "," +
            Field(server->mask) + "," + std::to_string(server->lease_sec) + "\n";
    text += Option(tag, "option:router", Field(server->router));
    const std::string domain = Field(server->domain);
    if (!domain.empty()) text += Option(tag, "option:domain-search", domain);
    const std::string dns2 = Field(server->dns2);
    text += Option(tag, "option:dns-server",
                   dns2.empty() ? Field(server->dns1) : Field(server->dns1) + "," + dns2);
    if (int code = vexa::ReplaceFileText(conf.c_str(), text); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Failed to open file [%s].", conf.c_str());
        VLOG_ERR("Failed to set config file of dhcp server [%s].", iface.c_str());
        return 0;
    }
    return 1;
}
