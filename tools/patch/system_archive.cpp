// The system archive "hda1.tgz": tar content compressed with liblzma into an xz stream.
#include "tools/patch/system_archive.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "corelib/fd.h"
#include "tools/patch/build_error.h"

namespace vexa_patch {

namespace {

// ustar works in blocks of 512 bytes: a header takes one block and member data is padded to whole
// ones.
constexpr size_t kBlock = 512;
constexpr uint64_t kMtime = 1700000000;  // fixed, so the same description gives the same bytes

// Writes value as zero-padded octal filling width-1 characters and a NUL.
void Octal(char *field, size_t width, uint64_t value) {
    // The width counts the NUL: width 8 turns 0755 into "0000755", and width 12 leaves 11 octal
    // digits, so a size has to stay below 8 GiB to fit.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

// A ustar name field holds at most 100 bytes.
bool UsableMemberName(const std::string &name) { return name.size() <= 100 && UsableRelativePath(name); }

// Appends one header block, the data and its padding. The name must have passed UsableMemberName
// first, because its length is not checked here.
void AppendMember(std::string *out, const std::string &name, const FileItem &item) {
    char h[kBlock];
    // Fields not set below (link name, device numbers, prefix) stay NUL, and a name shorter than
    // 100 bytes gets its terminator from here.
    std::memset(h, 0, sizeof h);
    std::memcpy(h, name.data(), name.size());
    // Keeps the permission, setuid, setgid and sticky bits. The file type does not belong in this
    // field; the type flag at offset 156 carries it, '0' for a regular file.
    Octal(h + 100, 8, item.mode & 07777);
    Octal(h + 108, 8, 0);  // uid
    Octal(h + 116, 8, 0);  // gid
    Octal(h + 124, 12, item.data.size());
    Octal(h + 136, 12, kMtime);
    std::memset(h + 148, ' ', 8);  // checksum field counts as blanks while summing
    h[156] = '0';
    // Six bytes, so the literal's NUL is copied as part of the magic. The version "00" after it
    // has no terminator, hence two bytes.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 265, "root", 4);
    std::memcpy(h + 297, "root", 4);
    unsigned sum = 0;
    // Has to run after every other field is set. Unsigned bytes keep non-ASCII name characters
    // from subtracting, and the largest possible sum, 512 * 255 = 130560, is octal 377000 and so
    // fits the six digits.
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);  // six digits, NUL, and the blank already there
    h[155] = ' ';
    out->append(h, sizeof h);
    out->append(item.data);
    // The outer modulo avoids a whole extra block when the data already ends on a boundary: 16
    // bytes get 496 zeros, 1024 bytes and empty data get none.
    out->append((kBlock - item.data.size() % kBlock) % kBlock, '\0');
}

// One xz stream written to a descriptor. Call Init once, then Feed with LZMA_RUN as often as
// needed, then Feed once with LZMA_FINISH. Only after that does written() give the full stream
// size, since the encoder may hold back output until then.
class Encoder {
public:
    // Also valid when Init failed or never ran, because LZMA_STREAM_INIT leaves a state that
    // lzma_end accepts.
    ~Encoder() { lzma_end(&strm_); }
    bool Init(std::string *error) {
        if (lzma_easy_encoder(&strm_, 0, LZMA_CHECK_CRC64) != LZMA_OK)
            return Fail(error, "cannot start the xz encoder");
        return true;
    }
    // Feeds n bytes (or finishes with action LZMA_FINISH) and writes what comes out.
    bool Feed(int fd, const void *data, size_t n, lzma_action action, std::string *error) {
        strm_.next_in = static_cast<const uint8_t *>(data);
        strm_.avail_in = n;
        for (;;) {
            strm_.next_out = out_;
            strm_.avail_out = sizeof out_;
            lzma_ret ret = lzma_code(&strm_, action);
            size_t produced = sizeof out_ - strm_.avail_out;
            // Output is written before ret is examined, so the last bytes, which arrive together
            // with LZMA_STREAM_END, are not lost.
            if (produced > 0) {
                if (vlibc::WriteAll(fd, out_, produced) != 0) {
                    return Fail(error, std::string("cannot write hda1.tgz: ") + std::strerror(errno));
                }
                written_ += produced;
            }
            if (ret == LZMA_STREAM_END) return true;
            if (ret != LZMA_OK) return Fail(error, "xz encoder failed (code " + std::to_string(ret) + ")");
            // A run is done once its input is consumed. A finish must keep looping to
            // LZMA_STREAM_END instead, as the remaining output can exceed one 64 KiB buffer.
            if (action == LZMA_RUN && strm_.avail_in == 0) return true;
        }
    }
    uint64_t written() const { return written_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    uint8_t out_[64 * 1024];
    uint64_t written_ = 0;
};

// Copies the file at `path` to fd.
bool CopyFile(const std::string &path, int fd, std::string *error) {
    vlibc::UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(error, Errno("cannot open", path));
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = vlibc::ReadRetry(in.get(), buf.data(), buf.size());
        if (n < 0) return Fail(error, Errno("cannot read", path));
        if (n == 0) return true;
        if (vlibc::WriteAll(fd, buf.data(), static_cast<size_t>(n)) != 0) {
            return Fail(error, std::string("cannot write hda1.tgz: ") + std::strerror(errno));
        }
    }
}

}  // namespace

// Drives liblzma's file info decoder with positioned reads. *bytes is set only on success.
bool XzDecompressedSize(const std::string &path, uint64_t *bytes, std::string *error) {
    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return Fail(error, Errno("cannot read", path));
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_index *index = nullptr;
    if (lzma_file_info_decoder(&strm, &index, UINT64_MAX, static_cast<uint64_t>(st.st_size)) != LZMA_OK) {
        return Fail(error, "cannot start the xz index reader");
    }
    // The reader asks for the pieces it needs (the stream footers and indexes at the end)
    // by returning LZMA_SEEK_NEEDED with the offset to go on from.
    uint8_t buf[64 * 1024];
    // Offset of the next read. It can be ahead of what the decoder has consumed, by up to one
    // buffer.
    off_t at = 0;
    lzma_ret ret = LZMA_OK;
    std::string failure;
    while (ret == LZMA_OK || ret == LZMA_SEEK_NEEDED) {
        if (ret == LZMA_SEEK_NEEDED) {
            at = static_cast<off_t>(strm.seek_pos);
            // Bytes still buffered come from the old position, so they are dropped to force a read
            // at the new one.
            strm.avail_in = 0;
        }
        if (strm.avail_in == 0) {
            ssize_t n;
            do n = ::pread(fd.get(), buf, sizeof buf, at);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                failure = Errno("cannot read", path);
                break;
            }
            at += n;
            strm.next_in = buf;
            strm.avail_in = static_cast<size_t>(n);
            // The decoder still wants input at the end of the file. An empty file ends here too,
            // on its first read.
            if (n == 0) {
                failure = path + " is cut short: not a complete xz file";
                break;
            }
        }
        ret = lzma_code(&strm, LZMA_RUN);
    }
    if (failure.empty() && ret != LZMA_STREAM_END)
        failure = path + " is not an xz file (liblzma code " + std::to_string(ret) + ")";
    // The decoder hands over the index when it reaches LZMA_STREAM_END. From then on it belongs to
    // the caller, and lzma_end does not free it, hence the separate lzma_index_end.
    if (failure.empty()) *bytes = lzma_index_uncompressed_size(index);
    if (index) lzma_index_end(index, nullptr);
    lzma_end(&strm);
    return failure.empty() || Fail(error, failure);
}

// Builds only the members and the end marker in memory; WriteSystemArchive streams the zeros that
// follow. One 16-byte member gives 512 + 512 + 1024 = 2048 bytes.
bool ArchiveContentPrefix(const SystemArchive &archive, std::string *prefix, std::string *error) {
    prefix->clear();
    if (archive.members.empty()) return true;
    for (const auto &[name, item] : archive.members) {
        if (!UsableMemberName(name)) return Fail(error, "unusable archive member name \"" + name + "\"");
        AppendMember(prefix, name, item);
    }
    prefix->append(2 * kBlock, '\0');  // end-of-archive marker
    // WriteSystemArchive subtracts the prefix size from decompressedBytes as unsigned numbers, so
    // this check also keeps that subtraction from wrapping.
    if (prefix->size() > archive.decompressedBytes) {
        return Fail(error, "archive members need " + std::to_string(prefix->size()) +
                               " bytes, more than the decompressed size " +
                               std::to_string(archive.decompressedBytes));
    }
    return true;
}

// xzFrom takes precedence over rawBytes, and either one bypasses the members and
// decompressedBytes.
bool WriteSystemArchive(const SystemArchive &archive, int fd, std::string *error) {
    if (archive.xzFrom) {
        if (archive.compressedBytes)
            return Fail(error, "a copied hda1.tgz (xzFrom) cannot be padded to a size");
        return CopyFile(*archive.xzFrom, fd, error);
    }
    if (archive.rawBytes) {
        if (vlibc::WriteAll(fd, archive.rawBytes->data(), archive.rawBytes->size()) != 0) {
            return Fail(error, std::string("cannot write hda1.tgz: ") + std::strerror(errno));
        }
        return true;
    }
    // An xz stream is itself a multiple of 4 bytes long, so with this check the gap left for
    // padding is one too.
    if (archive.compressedBytes && *archive.compressedBytes % 4 != 0) {
        return Fail(error, "hda1.tgz size " + std::to_string(*archive.compressedBytes) +
                               " is not a multiple of 4 (xz stream padding comes in 4-byte units)");
    }
    std::string prefix;
    if (!ArchiveContentPrefix(archive, &prefix, error)) return false;

    Encoder enc;
    if (!enc.Init(error)) return false;
    if (!enc.Feed(fd, prefix.data(), prefix.size(), LZMA_RUN, error)) return false;
    const std::vector<char> zeros(1 << 20, '\0');
    // The zeros go out in pieces of at most 1 MiB: 2.5 MiB left means two full pieces and a half
    // one.
    for (uint64_t left = archive.decompressedBytes - prefix.size(); left > 0;) {
        size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
        if (!enc.Feed(fd, zeros.data(), n, LZMA_RUN, error)) return false;
        left -= n;
    }
    if (!enc.Feed(fd, nullptr, 0, LZMA_FINISH, error)) return false;

    if (archive.compressedBytes) {
        const uint64_t natural = enc.written();
        // The stream's size is known only after compressing, so when this fails the whole stream
        // has already been written to fd.
        if (*archive.compressedBytes < natural) {
            return Fail(error, "hda1.tgz cannot be " + std::to_string(*archive.compressedBytes) +
                                   " bytes: its xz stream alone takes " + std::to_string(natural));
        }
        for (uint64_t left = *archive.compressedBytes - natural; left > 0;) {
            size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
            if (vlibc::WriteAll(fd, zeros.data(), n) != 0) {
                return Fail(error, std::string("cannot write hda1.tgz: ") + std::strerror(errno));
            }
            left -= n;
        }
    }
    return true;
}

}  // namespace vexa_patch
