/*
 * Checks the Base64 encoder and decoder through two helpers, Encode and Decode, that supply the
 * buffers and turn results into strings. The encoder returns the text length without its
 * terminator, or -1. The decoder takes the room in an in-out size and leaves the byte count there.
 * Failure tests clear the last error first and read it right after the call.
 */
#include "platform/encoding_base64.h"

#include <gtest/gtest.h>

#include <string>

#include "corelib/err.h"

namespace {

std::string Encode(const std::string &data, bool stop = false) {
    // One group of four for each three bytes begun, and the terminator. Four bytes give 4 * (4 / 3
    // + 1) + 1 = 9, an exact fit; when the length divides by three, one group is to spare.
    std::string out(4 * (data.size() / 3 + 1) + 1, '\0');
    const int n = VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>(data.data()),
                                           static_cast<int>(data.size()), out.data(),
                                           static_cast<int>(out.size()), stop ? 1 : 0);
    EXPECT_GE(n, 0);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
    // Drops the terminator and the unused tail, so that callers can compare the whole string.
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
}

// Decodes into a buffer of exactly `room` bytes; nullopt-like "!" marker on failure.
bool Decode(const std::string &text, std::string *out, int room = 64) {
    std::string buf(static_cast<size_t>(room), '\0');
    // Goes in as the room available and comes back as the number of bytes decoded.
    int size = room;
    if (!VEXAEncodingBase64Decode(text.data(), static_cast<int>(text.size()),
                                  reinterpret_cast<unsigned char *>(buf.data()), &size))
        return false;
    *out = buf.substr(0, static_cast<size_t>(size));
    return true;
}

TEST(Base64, EncodesTheRfcVectorsAndDecodesThemBack) {
    // Data holding a zero byte is built with an explicit length, as a plain literal would end
    // there. The last two cases bring in "/" and "+", the two signs of the alphabet that are
    // neither letters nor digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
        {"\xfb\xff", "+/8="},
    };
    for (const auto &[plain, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Encode(plain), text);
        std::string back;
        ASSERT_TRUE(Decode(text, &back));
        EXPECT_EQ(back, plain);
    }
}

TEST(Base64, StopsBeforeAGroupStartingWithZeroWhenAsked) {
    // Older password layout: the scrambled text and its NUL, cut before a group that
    // begins with the NUL.
    EXPECT_EQ(Encode(std::string("abc\0", 4), true), "YWJj");
    // Here the NUL is the third byte of its group, so the group is encoded whole. In the next case
    // the second group starts with "d", and its NUL is kept too.
    EXPECT_EQ(Encode(std::string("ab\0", 3), true), "YWIA");
    EXPECT_EQ(Encode(std::string("abcd\0", 5), true), "YWJjZAA=");
    // The very first group starts with the NUL, so nothing is encoded and the result is an empty
    // string, not a failure.
    EXPECT_EQ(Encode(std::string("\0abc", 4), true), "");
    EXPECT_EQ(Encode(std::string("abc\0", 4), false), "YWJjAA==");
}

TEST(Base64, EncodeRefusesASmallBufferAndLeavesItAlone) {
    char out[8] = "xxxxxxx";
    VLIBCErrSetCode(0);
    // "foobar" needs 8 characters and the NUL.
    EXPECT_EQ(VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>("foobar"), 6, out, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBufferTooSmall);
    // The size is checked before anything is written, so even the start of the buffer is
    // unchanged.
    EXPECT_STREQ(out, "xxxxxxx");
    char fits[9];
    EXPECT_EQ(VEXAEncodingBase64Encode(reinterpret_cast<const unsigned char *>("foobar"), 6, fits, 9, 0), 8);
    EXPECT_EQ(VEXAEncodingBase64Encode(nullptr, 1, fits, 9, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

TEST(Base64, DecodeRefusesBrokenText) {
    struct Case {
        const char *text;
        int code;
    };
    // "Zm!v" and "Zm 9" are four characters long, so it is the sign itself that gets them refused
    // and not the length.
    const Case cases[] = {
        {"Zm9", vlibc::kErrBadFormat},         // not a whole group
        {"Zm9vY", vlibc::kErrBadFormat},       // one character too many
        {"Zm!v", vlibc::kErrBadFormat},        // outside the alphabet
        {"Zm9v\nYmFy", vlibc::kErrBadFormat},  // no line breaks in this layout (and 9 long)
        {"Zm 9", vlibc::kErrBadFormat},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The cases expect the same code, so without this reset a code left by the previous one
        // could satisfy the check.
        VLIBCErrSetCode(0);
        std::string out;
        EXPECT_FALSE(Decode(c.text, &out));
        EXPECT_EQ(VLIBCErrGet(), c.code);
    }
}

TEST(Base64, PaddingEndsTheData) {
    std::string out;
    // The group after the padding is well formed, yet it is neither decoded nor treated as an
    // error.
    ASSERT_TRUE(Decode("Zg==Zm9v", &out));
    EXPECT_EQ(out, "f");
}

TEST(Base64, DecodeNeedsRoomForEveryByteAndReportsTheCount) {
    std::string out;
    VLIBCErrSetCode(0);
    EXPECT_FALSE(Decode("Zm9vYmFy", &out, 5));
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBufferTooSmall);
    // Six bytes are enough for "foobar", because the decoder needs no room for a terminator.
    ASSERT_TRUE(Decode("Zm9vYmFy", &out, 6));
    EXPECT_EQ(out, "foobar");
}

TEST(Base64, LargeBinaryRoundTrip) {
    std::string data;
    // The factor is odd, so the low byte passes through all 256 values before it repeats.
    for (int i = 0; i < 70000; ++i) data.push_back(static_cast<char>((i * 7919) & 0xFF));
    const std::string text = Encode(data);
    // 70000 bytes leave one over after 23333 groups, so the text is 4 * 23334 = 93336 characters
    // long and ends in padding.
    EXPECT_EQ(text.size(), 4 * ((data.size() + 2) / 3));
    std::string back;
    ASSERT_TRUE(Decode(text, &back, static_cast<int>(data.size())));
    EXPECT_EQ(back, data);
}

}  // namespace
