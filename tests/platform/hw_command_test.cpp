// The serial path runs against a pseudo-terminal standing in for the board's port; the
// driver path against paths that are not the driver (the driver itself is met in the
// appliance tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "corelib/fd.h"
#include "platform/hw_command.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// Gives each test a fresh pseudo-terminal: the code under test opens the slave by the name in
// path_ and writes to it, and the test reads those bytes from master_. The UniqueFd members own
// both descriptors, so neither is closed by hand. The setup order matters: grantpt and unlockpt
// must succeed before the slave can be opened.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(master_);
        ASSERT_EQ(::grantpt(master_.get()), 0);
        ASSERT_EQ(::unlockpt(master_.get()), 0);
        const char *name = ::ptsname(master_.get());
        ASSERT_NE(name, nullptr);
        // ptsname returns a pointer to static storage that a later call may overwrite, so the name
        // is copied.
        path_ = name;
        // Held open so that what the sender wrote stays readable after it closed its end.
        slave_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(slave_);
        struct termios raw;
        ASSERT_EQ(::tcgetattr(slave_.get(), &raw), 0);
        ::cfmakeraw(&raw);  // no output processing of what arrives
        ASSERT_EQ(::tcsetattr(slave_.get(), TCSANOW, &raw), 0);
    }

    // Everything that arrived at the master side within `ms` of quiet.
    std::string Received(int ms = 100) {
        // The timeout starts again for each poll, so `ms` bounds the gap between chunks and not
        // the whole read. A call that expects nothing therefore costs the full 100 ms, and a burst
        // longer than 64 bytes is gathered over several rounds.
        std::string out;
        struct pollfd p = {master_.get(), POLLIN, 0};
        while (::poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
            char buf[64];
            const ssize_t n = vlibc::ReadRetry(master_.get(), buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    vlibc::UniqueFd master_;
    vlibc::UniqueFd slave_;
    std::string path_;
};

TEST_F(SerialPort, CommandsArriveAsTheirBytes) {
    struct Case {
        int code;
        int length;
        const char *data;
        std::string bytes;
    };
    const Case cases[] = {
        {0x5205, 0, nullptr, "LA1"},
        {0x5500, 0, nullptr, "q"},
        {0x5600, 0, nullptr, "p"},
        {0x5700, 3, "abc", "s"},  // the data is not sent on this path
        {0x1234, 0, nullptr, std::string(1, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(VEXAHWCommandSendIn(true, path_.c_str(), c.code, c.length, c.data), 0);
        // Reading until the line is quiet empties the terminal before the next command, so the
        // bytes of one case are not counted in the next.
        EXPECT_EQ(Received(), c.bytes);
    }
}

TEST_F(SerialPort, LineIsSetTo9600EightNOne) {
    ASSERT_EQ(VEXAHWCommandSendIn(true, path_.c_str(), 0x5500, 0, nullptr), 0);
    struct termios tio;
    // Line settings belong to the terminal and not to a descriptor, so what the sender set through
    // its own descriptor is read back through slave_.
    ASSERT_EQ(::tcgetattr(slave_.get(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    // The mask also holds PARENB, CSTOPB and CRTSCTS, which are absent on the right, so the
    // comparison needs them to be zero as well as CS8, CREAD and CLOCAL to be set.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL | CRTSCTS),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(tio.c_lflag, 0u);
}

TEST_F(SerialPort, NegativeLengthSendsNothingAndSucceeds) {
    // Data is given here; the same length with null data is refused with -1 in the table of
    // RefusedArgumentsAndUnusablePorts.
    EXPECT_EQ(VEXAHWCommandSendIn(true, path_.c_str(), 0x5500, -1, "x"), 0);
    EXPECT_EQ(Received(), "");
}

TEST(HWCommandSend, RefusedArgumentsAndUnusablePorts) {
    vos_test::ScopedTempDir dir;
    const std::string plain = dir.Join("not-a-driver");
    ASSERT_TRUE(vos_test::WriteTextFile(plain, ""));
    const std::string missing = dir.Join("missing");
    struct Case {
        const char *name;
        bool uart;
        std::string path;
        int length;
        const char *data;
        int result;
    };
    // The rows fix the order of the checks. A nonzero length with null data gives -1. A negative
    // length with data gives 0 even for a missing path, so it returns before the path matters.
    // Length 0 with null data passes both checks, and the path then decides.
    const Case cases[] = {
        {"length without data, serial", true, plain, 3, nullptr, -1},
        {"length without data, driver", false, plain, 3, nullptr, -1},
        {"negative length without data", false, plain, -1, nullptr, -1},
        {"negative length, driver", false, missing, -1, "x", 0},
        {"serial port missing", true, missing, 0, nullptr, -1},
        {"device missing", false, missing, 0, nullptr, -1},
        {"a file that is not the driver", false, plain, 0, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VEXAHWCommandSendIn(c.uart, c.path.c_str(), 0x5500, c.length, c.data), c.result);
    }
    EXPECT_EQ(vos_test::ReadTextFile(plain), "");  // nothing written into a non-driver
}

TEST(SupportUart2, OnlyTheValueYes) {
    vos_test::ScopedTempDir dir;
    struct Case {
        const char *text;  // null: no file
        bool uart;
    };
    // Quotes around the value are optional, but its case counts: yes is taken and YES is not. A
    // missing file reads as false rather than as an error.
    const Case cases[] = {
        {"supportuart2=\"yes\"\n", true},
        {"unique=\"x\"\nsupportuart2=yes\n", true},
        {"supportuart2=\"no\"\n", false},
        {"supportuart2=\"YES\"\n", false},
        {"supportuart2=\"\"\n", false},
        {"supportraid=\"yes\"\n", false},
        {nullptr, false},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // The counter gives each case its own file name, so the last row, which writes nothing,
        // names a file that does not exist instead of finding the one before.
        const std::string conf = dir.Join("vexainfo" + std::to_string(i++));
        if (c.text) {
            ASSERT_TRUE(vos_test::WriteTextFile(conf, c.text));
        }
        EXPECT_EQ(VEXASupportUart2In(conf.c_str()), c.uart);
    }
}

}  // namespace

// What a board command puts on the serial line, and the line settings.
namespace {

TEST(HWCommandSerialBytes, EveryCodeOfTheTableAndTheFallbacks) {
    struct Case {
        int code;
        std::string bytes;
        unsigned pause_us;
    };
    // A code with no row of its own falls back on bits 8-15. For 0x5208 that is 0x52, which has no
    // fallback, so it gives NUL; for 0x10800 it is (0x10800 >> 8) & 0xFF = 0x08, hence "8".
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
        // Built from pointer and size, so a NUL is compared as one byte and out.bytes needs no
        // terminator.
        EXPECT_EQ(std::string(out.bytes, static_cast<size_t>(out.size)), c.bytes);
        EXPECT_EQ(out.pause_us, c.pause_us);
    }
}

TEST(HWSerialLineSet, NineSixHundredEightNOneAndNothingElseTouched) {
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    tio.c_iflag = ICRNL | IXON;
    tio.c_oflag = OPOST | ONLCR;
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
    // c_iflag, c_oflag and VMIN must come back with the values given above, while c_lflag is
    // cleared whole.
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
        const VEXA_HW_COMMAND rec =
            VEXAHWCommandRecord(0x5205, c.length, c.null_data ? nullptr : c.data.c_str());
        EXPECT_EQ(rec.command, 0x5205);
        EXPECT_EQ(rec.length, c.length);
        // strnlen stops at the end of rec.data, so a record without a terminator fails the
        // comparison instead of reading past the array.
        EXPECT_EQ(std::string(rec.data, strnlen(rec.data, sizeof rec.data)), c.text);
        // For the 200-byte case the loop starts at index 127, right after the kept text, so
        // leftovers there would show.
        for (size_t i = c.text.size(); i < sizeof rec.data; ++i) EXPECT_EQ(rec.data[i], 0) << i;
    }
}

}  // namespace
