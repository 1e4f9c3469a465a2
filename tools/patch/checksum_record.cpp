// Records of the boot image checksum list "checksum.vexa".
//
// A record is "CRC SIZE NAME KEY SUM": CRC and SIZE as "cksum -o 3 FILE" prints them,
// KEY = sample position + SIZE, SUM = the four bytes at the sample position added as
// unsigned values. The verifier recovers the position as KEY - SIZE, moves it back when
// fewer than four bytes follow it (P - 4 when P > 3, else SIZE - 4 when SIZE > 3, else 0),
// reads min(4, SIZE) bytes there, and takes a fixed sum of 2767 for an empty file. All its
// arithmetic is 32-bit signed, so sizes and keys here must stay below 2^31.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "corelib/fd.h"
#include "tools/patch/build_error.h"
#include "tools/patch/patch_builder.h"
#include "tools/vexa-tools/crc.h"

namespace vexa_patch {

namespace {

constexpr int64_t kEmptyFileSum = 2767;

}  // namespace

std::string ChecksumRecord::Line() const {
    return crc + " " + std::to_string(size) + " " + name + " " + std::to_string(key) + " " +
           std::to_string(sum);
}

bool ChecksumRecordOf(const std::string &name, std::string_view data, std::optional<int64_t> position,
                      ChecksumRecord *out, std::string *error) {
    const int64_t size = static_cast<int64_t>(data.size());
    if (size > INT32_MAX) return Fail(error, name + " is too large for a checksum record (2 GiB and more)");
    vexa_tools::Crc32Iso crc;
    crc.Update(reinterpret_cast<const unsigned char *>(data.data()), data.size());

    ChecksumRecord rec;
    rec.crc = std::to_string(crc.Value());
    rec.size = static_cast<uint64_t>(size);
    rec.name = name;
    const int64_t p = position.value_or(size >= 4 ? (size - 4) / 2 : 0);
    if (p < 0) return Fail(error, "negative sample position for " + name);
    rec.key = p + size;
    if (rec.key > INT32_MAX) return Fail(error, "sample key of " + name + " does not fit 32 bits");
    if (size == 0) {
        rec.sum = kEmptyFileSum;
    } else {
        int64_t at = p;
        if (at + 4 > size) at = at > 3 ? at - 4 : (size > 3 ? size - 4 : 0);
        const int64_t want = size < 4 ? size : 4;
        if (at + want > size) {
            return Fail(error, "sample position " + std::to_string(p) + " lies past the end of " + name);
        }
        rec.sum = 0;
        for (int64_t i = 0; i < want; ++i)
            rec.sum += static_cast<unsigned char>(data[static_cast<size_t>(at + i)]);
    }
    *out = std::move(rec);
    return true;
}

bool ComputeChecksumRecord(const std::string &dir, const std::string &name, std::optional<int64_t> position,
                           ChecksumRecord *out, std::string *error) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(error, Errno("cannot examine", path));
    if (!S_ISREG(st.st_mode)) return Fail(error, path + " is not a regular file");
    if (st.st_size > INT32_MAX)
        return Fail(error, path + " is too large for a checksum record (2 GiB and more)");

    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(error, Errno("cannot open", path));
    std::string data;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        ssize_t r = vlibc::ReadRetry(fd.get(), buf.data(), buf.size());
        if (r < 0) return Fail(error, Errno("cannot read", path));
        if (r == 0) break;
        data.append(buf.data(), static_cast<size_t>(r));
    }
    if (static_cast<int64_t>(data.size()) != st.st_size)
        return Fail(error, path + " changed while it was read");
    return ChecksumRecordOf(name, data, position, out, error);
}

std::string ChecksumTrailer(const std::vector<ChecksumRecord> &records) {
    int64_t sizes = 0, keys = 0, sums = 0;
    for (const auto &r : records) {
        sizes += static_cast<int64_t>(r.size);
        keys += r.key;
        sums += r.sum;
    }
    return "# Vexacksum " + std::to_string(sizes) + " " + std::to_string(keys) + " " + std::to_string(sums);
}

}  // namespace vexa_patch
