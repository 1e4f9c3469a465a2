/*
 * Builds, frees and prints the linked records that describe a service and its ports. Port records
 * are made one at a time and callers chain them through next; the text function then walks such a
 * chain and yields one port text and one protocol text. A section owns both its port lists and the
 * sections after it, so freeing the first record releases the whole tree.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corelib/err.h"
#include "corelib/log.h"
#include "platform/service_conf.h"

namespace {

constexpr const char *kModule = "service_conf_port";

// "tcp", "udp" or "tcp,udp" for a mask.
std::string ProtocolText(int protocols) {
    std::string text;
    if (protocols & kServiceProtoTcp) text = "tcp";
    // text is still empty here only when the TCP bit is off, so mask 2 gives "udp" and mask 3
    // gives "tcp,udp".
    if (protocols & kServiceProtoUdp) text += text.empty() ? "udp" : ",udp";
    return text;
}

bool CopyOut(const std::string &text, char *out, int size) {
    // The extra byte is the terminating NUL, so "69" needs a size of 3. A text that does not fit
    // is refused, since "990:1000" cut short would name other ports.
    if (text.size() + 1 > static_cast<size_t>(size)) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    return true;
}

}  // namespace

VEXA_SERVICE_CONF_PORT *VEXAServiceConfPortAlloc(int kind, int range, int protocols, int first, int last) {
    const bool has_protocol = (protocols & (kServiceProtoTcp | kServiceProtoUdp)) != 0;
    // last is compared only for a range, so a single port may pass 0 there; the record then stores
    // first in both fields.
    if (kind < 0 || kind >= 2 || range < 0 || range >= 2 || !has_protocol || (range == 1 && last < first)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        VLOG_ERR("Bad Parameters![0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(), VLIBCErrGetLine());
        return nullptr;
    }
    auto *port = static_cast<VEXA_SERVICE_CONF_PORT *>(std::calloc(1, sizeof(VEXA_SERVICE_CONF_PORT)));
    if (port == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Failed to allocate VEXA_SERVICE_CONF_PORT! [0x%04X %s:%d]", VLIBCErrGet(),
                 VLIBCErrGetFile(), VLIBCErrGetLine());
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
    auto *section =
        static_cast<VEXA_SERVICE_CONF_SECTION *>(std::calloc(1, sizeof(VEXA_SERVICE_CONF_SECTION)));
    if (section == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
        VLOG_ERR("Failed to allocate VEXA_SERVICE_CONF_SECTION! [0x%04X %s:%d]", VLIBCErrGet(),
                 VLIBCErrGetFile(), VLIBCErrGetLine());
    }
    return section;
}

void VEXAServiceConfSectionFree(VEXA_SERVICE_CONF_SECTION *list) {
    while (list != nullptr) {
        VEXA_SERVICE_CONF_SECTION *next = list->next;
        // Each list is freed once per section, so no two sections, nor both fields of one, may
        // point at the same port list.
        VEXAServiceConfPortFree(list->src_ports);
        VEXAServiceConfPortFree(list->dst_ports);
        std::free(list);
        list = next;
    }
}

int VEXAServiceConfPortText(const VEXA_SERVICE_CONF_PORT *list, char *ports, int ports_size, char *protos,
                            int protos_size) {
    if (list == nullptr || ports == nullptr || protos == nullptr || ports_size <= 0 || protos_size <= 0) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    std::string text;
    for (const VEXA_SERVICE_CONF_PORT *p = list; p != nullptr; p = p->next) {
        // One protocol text stands for the whole list, so 21/tcp followed by 69/udp cannot be
        // expressed and is refused.
        if (p->protocols != list->protocols) {
            VLIBC_SET_ERR(vlibc::kErrBadFormat);
            VLOG_ERR("Different protocol in port linked list[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                     VLIBCErrGetLine());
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
    // ports may already be filled when protos turns out too small, so the buffers count only after
    // a return of 0.
    if (!CopyOut(text, ports, ports_size) || !CopyOut(ProtocolText(list->protocols), protos, protos_size)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    return 0;
}
