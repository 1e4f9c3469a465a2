// The requests the board-controller emulation recorded (see vexabios_shim.c).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace appliance {

inline constexpr uint32_t kBoardCommandRequest = 0xC0884B01;   // 136-byte command record
inline constexpr uint32_t kBoardScheduleRequest = 0xC1344B13;  // 308-byte power-on schedule
inline constexpr uint32_t kSuperioReadRequest = 0xC0034BD8;
inline constexpr uint32_t kSuperioWriteRequest = 0xC0034BD9;
inline constexpr uint32_t kPowerQueryRequest = 0xC0044BDA;

struct BoardRequest {
    uint32_t request = 0;
    std::string data;  // the ioctl argument as the program passed it; empty for none
};

// The board command record: {int32 command, int32 length, char data[128]}.
struct BoardCommand {
    int32_t command = 0;
    int32_t length = 0;
    std::string data;  // up to the first NUL of the 128 bytes
};

// The power-on schedule record: count, enabled flag, 100 slots {minute, hour, mask}.
struct BoardSchedule {
    int32_t count = 0;
    int32_t enabled = 0;
    struct Slot {
        uint8_t minute, hour, weekdays;
    };
    std::vector<Slot> slots;  // the first `count` slots (at most 100)
};

// Splits the capture file into requests; a truncated last record is dropped.
std::vector<BoardRequest> ParseBoardCapture(std::string_view file);
// nullopt unless the request is a command record of the full 136 bytes.
std::optional<BoardCommand> DecodeBoardCommand(const BoardRequest &request);
// nullopt unless the request is a schedule record of the full 308 bytes.
std::optional<BoardSchedule> DecodeBoardSchedule(const BoardRequest &request);

}  // namespace appliance
