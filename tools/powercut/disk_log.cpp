/*
 * Parses the log of a recording disk and rebuilds disk images with a chosen part of its writes and
 * truncates applied. ReadDiskLog comes first and yields records that hold positions in the log,
 * not the written bytes. RecordsWithin and LastFlushes turn that list into indexes, which a caller
 * can use for the end and keep arguments of BuildDisks. BuildDisks copies the base images with
 * CopySparse and replays the records, fetching each write's bytes from the log again, so the log's
 * existing content must stay unchanged until it is done.
 */
#include "tools/powercut/disk_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "corelib/fd.h"

namespace powercut {

namespace {

// Reads errno when called, so it belongs directly after the failed call.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Must match record_header in disk_recorder.c field by field: 4 + 4 + 8 + 8 + 8 = 32 bytes without
// padding, in the byte order of the machine that recorded it.
struct Header {
    uint32_t kind;
    uint32_t name_length;
    uint64_t offset;
    uint64_t length;
    uint64_t time_ns;
};

// Repeats pread because it may return less than asked. Reaching the end of the file before size
// bytes counts as failure.
bool ReadExactly(int fd, void *buf, size_t size, uint64_t at) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, static_cast<char *>(buf) + got, size - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Counterpart of ReadExactly for output. After a failure, part of the data may already be in the
// file.
bool WriteExactly(int fd, const char *buf, size_t size, uint64_t at) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, buf + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadDiskLog(const std::string &path, std::vector<DiskRecord> *records, std::string *error) {
    records->clear();
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        *error = Errno("open " + path);
        return false;
    }
    // The size is taken once, so records appended during the read are left for a later call.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t pos = 0;
    while (pos + sizeof(Header) <= size) {
        Header h{};
        if (!ReadExactly(fd.get(), &h, sizeof h, pos)) {
            *error = Errno("read " + path);
            return false;
        }
        const bool write = h.kind == DiskRecord::kWrite;
        const bool known = write || h.kind == DiskRecord::kFsync || h.kind == DiskRecord::kDataSync ||
                           h.kind == DiskRecord::kTruncate;
        // Checked before the lengths are used, which also bounds the name buffer to 255 bytes.
        // Only a write carries data; a truncate has its new size in offset. Records parsed before
        // the bad one stay in the vector.
        if (!known || h.name_length == 0 || h.name_length > 255 || (!write && h.length != 0)) {
            *error = path + ": not a record at byte " + std::to_string(pos);
            return false;
        }
        // For a 4096-byte write to "vexaboot2.img" (13 bytes) at position 0, the data starts at 32
        // + 13 = 45 and the record ends at 4141.
        const uint64_t end = pos + sizeof h + h.name_length + (write ? h.length : 0);
        if (end > size) break;  // cut short: still being written
        DiskRecord r;
        r.kind = static_cast<DiskRecord::Kind>(h.kind);
        r.image.resize(h.name_length);
        if (!ReadExactly(fd.get(), r.image.data(), h.name_length, pos + sizeof h)) {
            *error = Errno("read " + path);
            return false;
        }
        r.offset = h.offset;
        r.length = h.length;
        r.time_ns = h.time_ns;
        r.data_pos = pos + sizeof h + h.name_length;
        r.end_pos = end;
        records->push_back(std::move(r));
        pos = end;
    }
    return true;
}

// Relies on end_pos rising through the list, as ReadDiskLog leaves it. With ends at 45 and 4186, a
// size of 4185 gives 1. The result can serve as the exclusive end for LastFlushes and BuildDisks.
size_t RecordsWithin(const std::vector<DiskRecord> &records, uint64_t size) {
    size_t n = 0;
    while (n < records.size() && records[n].end_pos <= size) ++n;
    return n;
}

std::map<std::string, long> LastFlushes(const std::vector<DiskRecord> &records, size_t end) {
    std::map<std::string, long> last;
    for (size_t i = 0; i < end && i < records.size(); ++i) {
        // An image that was written but not flushed gets -1, so each of its record indexes
        // compares greater. An image with no record in the range has no entry at all.
        if (!last.count(records[i].image)) last[records[i].image] = -1;
        if (records[i].IsFlush()) last[records[i].image] = static_cast<long>(i);
    }
    return last;
}

bool CopySparse(const std::string &from, const std::string &to, std::string *error) {
    vlibc::UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!in || fstat(in.get(), &st) != 0) {
        *error = Errno("open " + from);
        return false;
    }
    vlibc::UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Setting the full size up front makes the whole target a hole, so only data ranges need
    // writing and a hole at the end is kept.
    if (!out || ftruncate(out.get(), st.st_size) != 0) {
        *error = Errno("create " + to);
        return false;
    }
    std::string buf(1 << 20, '\0');
    off_t pos = 0;
    while (pos < st.st_size) {
        off_t data = lseek(in.get(), pos, SEEK_DATA);
        if (data < 0) break;  // only a hole remains
        // The end of the file counts as a hole, so the last data range ends there even when no
        // real hole follows.
        off_t hole = lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0) hole = st.st_size;
        for (off_t at = data; at < hole;) {
            const size_t chunk =
                static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
            if (!ReadExactly(in.get(), buf.data(), chunk, static_cast<uint64_t>(at)) ||
                !WriteExactly(out.get(), buf.data(), chunk, static_cast<uint64_t>(at))) {
                *error = Errno("copy " + from);
                return false;
            }
            at += static_cast<off_t>(chunk);
        }
        pos = hole;
    }
    return true;
}

// keep receives the index into the full records list, the same numbering that LastFlushes returns.
// On failure, the images made so far stay in out_dir.
bool BuildDisks(const std::string &base_dir, const std::vector<std::string> &images,
                const std::string &log_path, const std::vector<DiskRecord> &records, size_t end,
                const std::function<bool(size_t)> &keep, const std::string &out_dir, std::string *error) {
    std::map<std::string, vlibc::UniqueFd> out;
    for (const std::string &image : images) {
        const std::string to = out_dir + "/" + image;
        if (!CopySparse(base_dir + "/" + image, to, error)) return false;
        // Opened again without O_TRUNC, which would discard the copy just made. The descriptors
        // stay open for the whole replay and close with the map.
        vlibc::UniqueFd fd(open(to.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd) {
            *error = Errno("open " + to);
            return false;
        }
        out.emplace(image, std::move(fd));
    }
    vlibc::UniqueFd log(open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!log) {
        *error = Errno("open " + log_path);
        return false;
    }
    std::string buf;
    for (size_t i = 0; i < end && i < records.size(); ++i) {
        const DiskRecord &r = records[i];
        // A flush changes no bytes, so keep is not asked about it. Records left out here are not
        // checked against the list of disks either.
        if (r.IsFlush() || !keep(i)) continue;
        auto it = out.find(r.image);
        if (it == out.end()) {
            *error = "the log writes to " + r.image + ", which is not one of the disks";
            return false;
        }
        if (r.kind == DiskRecord::kTruncate) {
            // Replaying in log order matters here: a truncate cuts off earlier writes beyond the
            // new size, while a later write may extend the image again.
            if (ftruncate(it->second.get(), static_cast<off_t>(r.offset)) != 0) {
                *error = Errno("truncate " + r.image);
                return false;
            }
            continue;
        }
        // Holds one write at a time, so memory use follows the largest applied write and not the
        // size of the log.
        buf.resize(r.length);
        if (!ReadExactly(log.get(), buf.data(), r.length, r.data_pos) ||
            !WriteExactly(it->second.get(), buf.data(), r.length, r.offset)) {
            *error = Errno("apply a write to " + r.image);
            return false;
        }
    }
    return true;
}

}  // namespace powercut
