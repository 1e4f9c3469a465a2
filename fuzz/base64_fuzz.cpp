// Base64 as the task store and the stored passwords use it: decoding any text into
// buffers of every size stays inside them, and encoding round-trips.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/encoding_base64.h"

namespace {

// Encodes `bytes` and checks the text's length and that it decodes to the same bytes.
void RoundTrip(const unsigned char *bytes, int len) {
    const int text_size = 4 * ((len + 2) / 3) + 1;
    std::vector<char> text(static_cast<size_t>(text_size));
    const int n = VEXAEncodingBase64Encode(bytes, len, text.data(), text_size, 0);
    FUZZ_CHECK(n == text_size - 1);
    FUZZ_CHECK(text[static_cast<size_t>(n)] == '\0');
    std::vector<unsigned char> back(static_cast<size_t>(len) + 1);
    int back_size = len;  // exactly the room the bytes need
    FUZZ_CHECK(VEXAEncodingBase64Decode(text.data(), n, back.data(), &back_size) != 0);
    FUZZ_CHECK(back_size == len);
    FUZZ_CHECK(std::memcmp(back.data(), bytes, static_cast<size_t>(len)) == 0);
    // One byte too small an output is refused, not overrun.
    if (len > 0) {
        std::vector<unsigned char> small(static_cast<size_t>(len) - 1);
        int small_size = len - 1;
        FUZZ_CHECK(VEXAEncodingBase64Decode(text.data(), n, small.data(), &small_size) == 0);
        FUZZ_CHECK(small_size == len - 1);
    }
    // The older layout stops before the first group whose first byte is zero.
    std::vector<char> old(static_cast<size_t>(text_size));
    const int m = VEXAEncodingBase64Encode(bytes, len, old.data(), text_size, 1);
    int groups = 0;
    while (groups * 3 < len && bytes[groups * 3] != 0) ++groups;
    FUZZ_CHECK(m >= 0 && m <= n && m == 4 * groups &&
               std::memcmp(old.data(), text.data(), static_cast<size_t>(m)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const int len = static_cast<int>(size);
    const char *text = reinterpret_cast<const char *>(data);

    // Decoding into an output of exactly the size it asks for, then of every smaller size
    // near it: what comes out never passes the end (ASan watches the heap copies).
    std::vector<char> in(text, text + size);  // no terminator: the length alone bounds the read
    const int room = len / 4 * 3;
    std::vector<unsigned char> out(static_cast<size_t>(room));
    int out_size = room;
    const int ok = VEXAEncodingBase64Decode(in.data(), len, out.data(), &out_size);
    if (ok) {
        FUZZ_CHECK(out_size >= 0 && out_size <= room);
        for (int cut = out_size - 1; cut >= 0 && cut >= out_size - 3; --cut) {
            std::vector<unsigned char> small(static_cast<size_t>(cut));
            int small_size = cut;
            FUZZ_CHECK(VEXAEncodingBase64Decode(in.data(), len, small.data(), &small_size) == 0);
        }
        RoundTrip(out.data(), out_size);
    } else {
        FUZZ_CHECK(out_size == room);  // left unchanged on failure
    }
    RoundTrip(data, len);
    return 0;
}
