/*
 * Splits a capture into records of a 4-byte request code, a 4-byte length and the payload; the
 * decoders then check code and exact size before reading fields at fixed offsets.
 */
#include "tools/appliance/board_capture.h"

#include <cstring>

namespace appliance {

namespace {
uint32_t Le32(const char *p) {
    uint32_t v;
    // Payloads of any length sit back to back, so p may be unaligned.
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

std::vector<BoardRequest> ParseBoardCapture(std::string_view file) {
    std::vector<BoardRequest> out;
    size_t pos = 0;
    while (file.size() - pos >= 8) {
        uint32_t request = Le32(file.data() + pos);
        uint32_t length = Le32(file.data() + pos + 4);
        // The loop condition keeps this subtraction from wrapping; pos + 8 + length is never
        // formed before the check.
        if (file.size() - pos - 8 < length) break;
        out.push_back({request, std::string(file.substr(pos + 8, length))});
        pos += 8 + length;
    }
    return out;
}

std::optional<BoardCommand> DecodeBoardCommand(const BoardRequest &r) {
    if (r.request != kBoardCommandRequest || r.data.size() != 136) return std::nullopt;
    BoardCommand c;
    c.command = static_cast<int32_t>(Le32(r.data.data()));
    c.length = static_cast<int32_t>(Le32(r.data.data() + 4));
    const char *text = r.data.data() + 8;
    // Bounded by 128, not by c.length, so text without a NUL is kept whole.
    c.data.assign(text, strnlen(text, 128));
    return c;
}

std::optional<BoardSchedule> DecodeBoardSchedule(const BoardRequest &r) {
    if (r.request != kBoardScheduleRequest || r.data.size() != 308) return std::nullopt;
    BoardSchedule s;
    s.count = static_cast<int32_t>(Le32(r.data.data()));
    s.enabled = static_cast<int32_t>(Le32(r.data.data() + 4));
    // s.count stays as recorded: 150 yields 100 slots, the last ending at byte 8 + 3 * 100 = 308.
    int n = s.count < 0 ? 0 : (s.count > 100 ? 100 : s.count);
    for (int i = 0; i < n; ++i) {
        const auto *p = reinterpret_cast<const uint8_t *>(r.data.data() + 8 + 3 * i);
        s.slots.push_back({p[0], p[1], p[2]});
    }
    return s;
}

}  // namespace appliance
