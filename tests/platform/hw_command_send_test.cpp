// The serial path runs against a pseudo-terminal standing in for the board's port; the
// driver path against paths that are not the driver (the driver itself is met in the
// appliance tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "corelib/fd.h"
#include "platform/hw_command.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

// The test keeps the master side and reads there what the sender writes into the slave, which the
// sender opens itself by `path_`.
class SerialPort : public ::testing::Test {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(master_);
        ASSERT_EQ(::grantpt(master_.get()), 0);
        // The slave cannot be opened until the master has been granted and unlocked, so these
        // calls come before the open below.
        ASSERT_EQ(::unlockpt(master_.get()), 0);
        const char *name = ::ptsname(master_.get());
        ASSERT_NE(name, nullptr);
        // Copied, because ptsname may return a static buffer that a later call overwrites.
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
        std::string out;
        struct pollfd p = {master_.get(), POLLIN, 0};
        // The wait starts anew after each read, so `ms` limits the silence and not the total time.
        // If nothing arrives, the result is an empty string after one wait.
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
    // A code may stand for several bytes, as 0x5205 does. 0x1234 sends a single zero byte, which
    // is spelled with a length because the literal "" would mean that nothing was sent.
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
        // Reading until the line is quiet also empties it, so the next case sees its own bytes
        // alone.
        EXPECT_EQ(Received(), c.bytes);
    }
}

TEST_F(SerialPort, LineIsSetTo9600EightNOne) {
    ASSERT_EQ(VEXAHWCommandSendIn(true, path_.c_str(), 0x5500, 0, nullptr), 0);
    struct termios tio;
    // Line settings belong to the terminal and not to a descriptor, so what the sender set through
    // its own descriptor can be read here after it has returned.
    ASSERT_EQ(::tcgetattr(slave_.get(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    // The mask also names the flags that must be off: parity, the second stop bit and hardware
    // flow control. Comparing with CS8, CREAD and CLOCAL alone therefore checks both sides.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL | CRTSCTS),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    // cfmakeraw in SetUp clears some of the local flags but not, for one, ECHOE, so a zero here
    // needs the sender to clear the whole field.
    EXPECT_EQ(tio.c_lflag, 0u);
}

TEST_F(SerialPort, NegativeLengthSendsNothingAndSucceeds) {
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
    // Missing data is looked at before a negative length: with null data -1 is refused, with data
    // it succeeds. That success comes with a path that does not exist, so the device is not needed
    // for it.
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
    // The value must be "yes" in small letters, with or without quotes. A missing key or a missing
    // file means no serial port and is not reported as an error.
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
        // Numbered names keep the cases apart, so the last one, which writes no file, really finds
        // none.
        const std::string conf = dir.Join("vexainfo" + std::to_string(i++));
        if (c.text) {
            ASSERT_TRUE(vos_test::WriteTextFile(conf, c.text));
        }
        EXPECT_EQ(VEXASupportUart2In(conf.c_str()), c.uart);
    }
}

}  // namespace
