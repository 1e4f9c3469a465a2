// The log of a recording disk (disk_recorder.c) and the disks rebuilt from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace powercut {

// One record of the log: a write (its bytes stay in the log file at data_pos), a flush
// (fsync or fdatasync of the image: everything written to it before is on the disk) or a
// change of the image's size.
struct DiskRecord {
    enum Kind : char { kWrite = 'W', kFsync = 'F', kDataSync = 'D', kTruncate = 'T' };
    Kind kind = kWrite;
    std::string image;      // "vexaboot2.img"
    uint64_t offset = 0;    // a write's offset; a truncate's new size
    uint64_t length = 0;    // a write's byte count
    uint64_t data_pos = 0;  // where a write's bytes start in the log file
    uint64_t end_pos = 0;   // where the record ends in the log file
    uint64_t time_ns = 0;   // when it reached the recorder (wall clock)
    bool IsFlush() const { return kind == kFsync || kind == kDataSync; }
};

// Reads every whole record of the log at `path`. A record cut short at the end (the log
// read while being written) is left out. False with *error when the file cannot be read
// or holds something that is not a record.
bool ReadDiskLog(const std::string &path, std::vector<DiskRecord> *records, std::string *error);

// The number of records that end at or before byte `size` of the log: the records that
// had reached the disks when the log was that long.
size_t RecordsWithin(const std::vector<DiskRecord> &records, uint64_t size);

// For each image, the index of its last flush among records[0, end), or -1.
std::map<std::string, long> LastFlushes(const std::vector<DiskRecord> &records, size_t end);

// Copies the images of `base_dir` (sparse) into `out_dir`, then applies, in log order,
// each write and truncate among records[0, end) for which keep(index) is true.
bool BuildDisks(const std::string &base_dir, const std::vector<std::string> &images,
                const std::string &log_path, const std::vector<DiskRecord> &records, size_t end,
                const std::function<bool(size_t)> &keep, const std::string &out_dir, std::string *error);

// Copies one file, keeping its holes.
bool CopySparse(const std::string &from, const std::string &to, std::string *error);

}  // namespace powercut
