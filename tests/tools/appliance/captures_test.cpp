// Parsing of what the harness captures: syslog datagrams and board-controller records.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/appliance/board_capture.h"
#include "tools/appliance/syslog_capture.h"

namespace {

// The number in angle brackets is facility * 8 + priority: 11 gives 1 and 3, 191 gives 23 and 7.
// The tag ends at the first colon followed by a space, so later ones stay in the text. With no
// such separator the tag is empty and the whole message, newline included, is text.
TEST(SyslogDatagram, SplitsPriorityTagAndText) {
    struct Case {
        const char *datagram;
        int priority, facility;
        const char *tag, *text;
    };
    const Case cases[] = {
        {"<11>Dec 15 02:04:46 updater[29]: updater:412 fail", 3, 1, "updater[29]", "updater:412 fail"},
        {"<14>Dec  5 12:00:00 updater: boot_lock(88): x: y", 6, 1, "updater", "boot_lock(88): x: y"},
        {"<3>Dec 15 02:04:46 VEXABootSemGet fail\n", 3, 0, "", "VEXABootSemGet fail\n"},
        {"<191>Jan  1 00:00:00 t: ", 7, 23, "t", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.datagram);
        auto line = appliance::ParseSyslogDatagram(c.datagram);
        // The checks below dereference the optional, so an empty one has to end the test here.
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->priority, c.priority);
        EXPECT_EQ(line->facility, c.facility);
        EXPECT_EQ(line->tag, c.tag);
        EXPECT_EQ(line->text, c.text);
        EXPECT_EQ(line->raw, c.datagram);
    }
}

TEST(SyslogDatagram, RejectsDatagramsWithoutPriority) {
    // In turn: empty input, no bracket, no digits, a non-digit among the digits, and too many
    // digits.
    for (const char *bad : {"", "hello", "<>x", "<1x>y", "<12345>z"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(appliance::ParseSyslogDatagram(bad).has_value());
    }
}

// Builds one capture record: a 4-byte request and a 4-byte data length, both in host byte order,
// then the data itself.
std::string Record(uint32_t request, const std::string &data) {
    std::string r(8, '\0');
    uint32_t len = static_cast<uint32_t>(data.size());
    std::memcpy(&r[0], &request, 4);
    std::memcpy(&r[4], &len, 4);
    return r + data;
}

TEST(BoardCapture, SplitsRecordsAndDropsATruncatedTail) {
    // The last record would take 8 + 136 = 144 bytes. Cut to 100, it still announces 136 data
    // bytes but holds 92, so only the first two records are expected.
    std::string file = Record(appliance::kPowerQueryRequest, "") +
                       Record(appliance::kSuperioWriteRequest, std::string("\x04\xFA\x12", 3)) +
                       Record(appliance::kBoardCommandRequest, std::string(136, 'x')).substr(0, 100);
    auto requests = appliance::ParseBoardCapture(file);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, appliance::kPowerQueryRequest);
    EXPECT_TRUE(requests[0].data.empty());
    EXPECT_EQ(requests[1].request, appliance::kSuperioWriteRequest);
    EXPECT_EQ(requests[1].data, std::string("\x04\xFA\x12", 3));
}

TEST(BoardCapture, DecodesCommandAndScheduleRecords) {
    // The command sits at offset 0, the length at 4 and the data from 8. The length of 2 picks
    // "on" out of the zero padding.
    std::string command(136, '\0');
    int32_t code = 0x5500, length = 2;
    std::memcpy(&command[0], &code, 4);
    std::memcpy(&command[4], &length, 4);
    std::memcpy(&command[8], "on", 2);
    auto c = appliance::DecodeBoardCommand({appliance::kBoardCommandRequest, command});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->command, 0x5500);
    EXPECT_EQ(c->length, 2);
    EXPECT_EQ(c->data, "on");
    // One byte too few is refused, and so is a payload of the right size under another request.
    EXPECT_FALSE(appliance::DecodeBoardCommand({appliance::kBoardCommandRequest, command.substr(0, 135)}));
    EXPECT_FALSE(appliance::DecodeBoardCommand({appliance::kPowerQueryRequest, command}));

    std::string schedule(308, '\0');
    int32_t count = 2, enabled = 1;
    std::memcpy(&schedule[0], &count, 4);
    std::memcpy(&schedule[4], &enabled, 4);
    // Each slot is three bytes in the order minute, hour, weekdays. A count of 2 covers these six
    // bytes, and the zeros after them must not become slots.
    const unsigned char slots[] = {30, 22, 62, 0, 7, 127};
    std::memcpy(&schedule[8], slots, sizeof slots);
    auto s = appliance::DecodeBoardSchedule({appliance::kBoardScheduleRequest, schedule});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->enabled, 1);
    ASSERT_EQ(s->slots.size(), 2u);
    EXPECT_EQ(s->slots[0].minute, 30);
    EXPECT_EQ(s->slots[0].hour, 22);
    EXPECT_EQ(s->slots[0].weekdays, 62);
    EXPECT_EQ(s->slots[1].weekdays, 127);
}

}  // namespace
