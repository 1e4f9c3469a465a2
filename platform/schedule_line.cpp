#include "platform/schedule_line.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vexa {

bool ScheduleIsValid(const VEXASCHEDULE &s) {
    const auto hour = [](int h) { return h >= 0 && h <= 23; };
    return (s.weekdays & 0x7F) != 0 && hour(s.first_hour) && hour(s.last_hour) &&
           s.last_hour >= s.first_hour && hour(s.interval) && s.minute >= 0 && s.minute <= 59 &&
           s.command[0] != '\0' && std::strpbrk(s.command, "\r\n") == nullptr;
}

void ScheduleFormatLine(const VEXASCHEDULE &s, char *buf, size_t size) {
    char hours[40];
    if (s.interval == 0 || s.first_hour == s.last_hour)
        std::snprintf(hours, sizeof hours, "%d", s.first_hour);
    else
        std::snprintf(hours, sizeof hours, "%d-%d/%d", s.first_hour, s.last_hour, s.interval);
    std::string days;
    if (s.weekdays == 127) {
        days = "*";
    } else {
        for (int d = 0; d < 7; ++d) {
            if ((s.weekdays & (1 << d)) == 0) continue;
            if (!days.empty()) days += ',';
            days += static_cast<char>('0' + d);
        }
    }
    std::snprintf(buf, size, "%d\t%s\t*\t*\t%s\troot\t%s", s.minute, hours, days.c_str(), s.command);
}

}  // namespace vexa
