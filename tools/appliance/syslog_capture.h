// Parsing the datagrams that syslog(3) sends to /dev/log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace appliance {

struct SyslogLine {
    int priority = 0;  // LOG_ERR = 3 ...
    int facility = 0;  // LOG_USER >> 3 = 1 ...
    std::string tag;   // "updater" or "updater[29]"
    std::string text;  // the message as formatted by the program, trailing newline kept
    std::string raw;   // the datagram as received
};

// Splits one datagram:
//   "<11>Dec 15 02:04:46 updater[29]: boot_lock:12 x" -> priority 3, facility 1,
//   tag "updater[29]", text "boot_lock:12 x".
// A datagram without a "<N>" header gives nullopt. A message without a tag keeps the
// whole remainder as text.
std::optional<SyslogLine> ParseSyslogDatagram(std::string_view datagram);

}  // namespace appliance
