/*
 * Checks the part of sending a board command that needs no device: a command code becomes the
 * bytes for the serial line plus a pause, a termios structure is given the line settings, and
 * code, length and data are packed into a fixed-size record. Each test hands a function plain
 * values and compares the result with a table or with the flags it started from. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "platform/hw_command.h"

namespace {

TEST(HWCommandSerialBytes, EveryCodeOfTheTableAndTheFallbacks) {
    struct Case {
        int code;
        // A std::string with an explicit count, since the fallback is a real NUL byte:
        // std::string(1, '\0') has size 1, while a plain "\0" literal would give an empty string.
        std::string bytes;
        unsigned pause_us;
    };
    const Case cases[] = {
        {0x4002, "4", 0},
        {0x4003, "5", 0},
        {0x5100, "B", 0},
        {0x5101, "@", 0},
        {0x5102, "A", 0},
        {0x5200, "8", 0},
        {0x5201, ":", 0},
        {0x5202, ";", 0},
        {0x5203, "7", 0},
        {0x5204, "9", 0},
        {0x5205, "LA1", 0},
        {0x5206, "LA2", 0},
        {0x5207, "LA3", 0},
        {0x5301, "3", 1200000},
        {0x5302, "2", 600000},
        {0x5400, "1", 0},
        {0x5500, "q", 0},
        {0x5600, "p", 0},
        {0x5700, "s", 0},
        {0x5701, "r", 0},
        {0x5800, "u", 0},
        {0x5801, "t", 0},
        // Codes outside the table go by their high byte.
        {0x0800, "8", 0},
        {0x08FF, "8", 0},
        {0x1001, "8", 0},
        {0x0900, ";", 0},
        {0x1134, ";", 0},
        // Everything else is one NUL byte, neighbours of table codes included.
        {0x5208, std::string(1, '\0'), 0},
        {0x5300, std::string(1, '\0'), 0},
        {0x0000, std::string(1, '\0'), 0},
        {0x1234, std::string(1, '\0'), 0},
        {0x10800, "8", 0},  // only bits 8-15 count
        {-1, std::string(1, '\0'), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const VEXA_HW_SERIAL_BYTES out = VEXAHWCommandSerialBytes(c.code);
        EXPECT_EQ(std::string(out.bytes, static_cast<size_t>(out.size)), c.bytes);
        EXPECT_EQ(out.pause_us, c.pause_us);
    }
}

TEST(HWSerialLineSet, NineSixHundredEightNOneAndNothingElseTouched) {
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    tio.c_iflag = ICRNL | IXON;
    tio.c_oflag = OPOST | ONLCR;
    // The speed, size, parity, stop and flow bits start at values the call has to change, and
    // HUPCL has to survive. B9600 cannot just be OR-ed in: on Linux B38400 is 017 and B9600 is 015
    // octal, so the old speed bits must be cleared first.
    tio.c_cflag = B38400 | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_cc[VMIN] = 5;
    VEXAHWSerialLineSet(&tio);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));  // outside the mask
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_iflag, static_cast<tcflag_t>(ICRNL | IXON));
    EXPECT_EQ(tio.c_oflag, static_cast<tcflag_t>(OPOST | ONLCR));
    EXPECT_EQ(tio.c_cc[VMIN], 5);
}

TEST(HWCommandRecord, CopiesAtMost127BytesAndZeroesTheRest) {
    struct Case {
        const char *name;
        std::string data;  // "" with null_data: no data
        bool null_data;
        int length;
        std::string text;
    };
    const std::string long_text(200, 'x');
    const Case cases[] = {
        {"short", "LA1", false, 3, "LA1"},
        {"length is taken as given", "abc", false, 99, "abc"},
        {"no data", "", true, 0, ""},
        {"cut at 127", long_text, false, 200, std::string(127, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A length of 99 with "abc" must come back as 99 while the text stays three bytes: copying
        // ends at the terminator, so the length is not a count of bytes to read.
        const VEXA_HW_COMMAND rec =
            VEXAHWCommandRecord(0x5205, c.length, c.null_data ? nullptr : c.data.c_str());
        EXPECT_EQ(rec.command, 0x5205);
        EXPECT_EQ(rec.length, c.length);
        EXPECT_EQ(std::string(rec.data, strnlen(rec.data, sizeof rec.data)), c.text);
        for (size_t i = c.text.size(); i < sizeof rec.data; ++i) EXPECT_EQ(rec.data[i], 0) << i;
    }
}

}  // namespace
