// The two CRCs of the appliance's cksum, header-only so that the patch builder computes
// exactly what the appliance's tool prints for the same bytes.
//
//   cksum -o 3 FILE  -> Crc32Iso: the 32-bit CRC of ISO/IEC 8802-3 (Ethernet; the same
//                       value zlib's crc32() gives). Reflected polynomial 0xEDB88320,
//                       initial value and final XOR 0xFFFFFFFF, the length not mixed in.
//                       "123456789" -> 0xCBF43926 = 3421780262.
//   cksum FILE       -> CrcPosix: the POSIX cksum CRC (GNU cksum prints the same).
//                       Polynomial 0x04C11DB7 unreflected, initial value 0, the length fed
//                       in after the data (least significant byte first, only as many
//                       bytes as it needs), then complemented. "123456789" -> 930766865.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexa_tools {

namespace crc_detail {

constexpr std::array<uint32_t, 256> MakeReflectedTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> MakeMsbFirstTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}

inline constexpr std::array<uint32_t, 256> kReflected = MakeReflectedTable();
inline constexpr std::array<uint32_t, 256> kMsbFirst = MakeMsbFirstTable();

}  // namespace crc_detail

// CRC-32 of ISO/IEC 8802-3, fed in pieces: Update() any number of times, then Value().
class Crc32Iso {
public:
    void Update(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) reg_ = crc_detail::kReflected[(reg_ ^ p[i]) & 0xFFu] ^ (reg_ >> 8);
    }
    uint32_t Value() const { return reg_ ^ 0xFFFFFFFFu; }

private:
    uint32_t reg_ = 0xFFFFFFFFu;
};

// The POSIX cksum CRC, fed in pieces; Finish() mixes in the byte count and complements.
class CrcPosix {
public:
    void Update(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) Step(p[i]);
    }
    uint32_t Finish(uint64_t length) {
        for (; length != 0; length >>= 8) Step(static_cast<unsigned char>(length & 0xFFu));
        return ~reg_;
    }

private:
    void Step(unsigned char b) { reg_ = (reg_ << 8) ^ crc_detail::kMsbFirst[((reg_ >> 24) ^ b) & 0xFFu]; }
    uint32_t reg_ = 0;
};

}  // namespace vexa_tools
