/*
 * Splits one syslog datagram from left to right: the priority number, an optional timestamp, an
 * optional tag, and the remainder as text. Only a malformed priority header rejects the datagram.
 */
#include "tools/appliance/syslog_capture.h"

#include <cctype>

namespace appliance {

std::optional<SyslogLine> ParseSyslogDatagram(std::string_view d) {
    if (d.size() < 3 || d[0] != '<') return std::nullopt;
    size_t close = d.find('>');
    // Allows one to three digits between the brackets.
    if (close == std::string_view::npos || close == 1 || close > 4) return std::nullopt;
    int pri = 0;
    for (size_t i = 1; i < close; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(d[i]))) return std::nullopt;
        pri = pri * 10 + (d[i] - '0');
    }
    SyslogLine line;
    line.raw = std::string(d);
    // The low three bits hold the severity: 11 gives priority 3 and facility 1.
    line.priority = pri & 7;
    line.facility = pri >> 3;
    std::string_view rest = d.substr(close + 1);
    // The C library's header: a 15-character timestamp "Mmm dd hh:mm:ss" and a space.
    if (rest.size() >= 16 && rest[3] == ' ' && rest[6] == ' ' && rest[9] == ':' && rest[12] == ':' &&
        rest[15] == ' ')
        rest.remove_prefix(16);
    size_t colon = rest.find(": ");
    size_t space = rest.find(' ');
    // A tag holds no space, so "disk full: x" stays whole as text.
    if (colon != std::string_view::npos && (space == std::string_view::npos || colon < space)) {
        line.tag = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 2);
    }
    line.text = std::string(rest);
    return line;
}

}  // namespace appliance
