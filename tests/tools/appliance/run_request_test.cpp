// The run request the owner sends to the appliance's pid 1.
#include <gtest/gtest.h>

#include "tools/appliance/holder.h"

namespace {

// A byte string from a literal with embedded NULs (without the literal's own terminator).
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(RunRequest, RoundTripsArgumentsWithSpacesQuotesAndEmptyFields) {
    appliance::RunRequest in;
    in.cwd = "/volume1/upd@te";
    in.timeout_sec = 42;
    in.argv = {"./updater", "-v", "", "a b 'c' \"d\" $(e)"};
    in.env = {"PATH=/bin", "EMPTY="};
    appliance::RunRequest out;
    ASSERT_TRUE(appliance::DecodeRunRequest(appliance::EncodeRunRequest(in), &out));
    EXPECT_EQ(out.cwd, in.cwd);
    EXPECT_EQ(out.timeout_sec, 42u);
    EXPECT_EQ(out.argv, in.argv);
    EXPECT_EQ(out.env, in.env);
}

TEST(RunRequest, RefusesMalformedRequests) {
    appliance::RunRequest good;
    good.argv = {"true"};
    const std::string bytes = appliance::EncodeRunRequest(good);
    const std::string bad[] = {
        "",
        bytes.substr(0, bytes.size() - 1),  // last field without its NUL
        Bytes("/\0x\0"
              "1\0true\0"
              "0\0"),  // timeout not a number
        Bytes("/\0"
              "5\0"
              "3\0true\0"
              "0\0"),  // more arguments announced than sent
        Bytes("/\0"
              "5\0"
              "1\0true\0"
              "2\0A=1\0"),  // fewer variables than announced
    };
    appliance::RunRequest decoded;
    ASSERT_TRUE(appliance::DecodeRunRequest(Bytes("/\0"
                                                  "5\0"
                                                  "1\0true\0"
                                                  "0\0"),
                                            &decoded));  // the form the bad ones bend
    EXPECT_EQ(decoded.argv, std::vector<std::string>{"true"});
    for (const auto &b : bad) {
        SCOPED_TRACE(testing::PrintToString(b));
        appliance::RunRequest out;
        EXPECT_FALSE(appliance::DecodeRunRequest(b, &out));
    }
}

}  // namespace
