// Partition images and loop devices for the virtual appliance.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corelib/fd.h"
#include "tools/appliance/appliance.h"

namespace appliance {

// A freshly made file system image held in memory as its data extents (holes are not
// stored), so that each appliance gets its own copy for the price of a few writes.
struct PristineImage {
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, std::string>> extents;  // offset -> bytes
};

// The pristine image of a file system type ("ext2" or "ext4") and size. Made once per
// build with mkfs into CacheDir() (keyed by type and size, published by rename so that
// parallel test processes never see half a file) and loaded once per process.
// Null with *error set when mkfs fails.
std::shared_ptr<const PristineImage> GetPristineImage(const std::string &fs_type, uint64_t size,
                                                      std::string *error);

// Runs a host program (argv[0] a path) without a shell: standard input from /dev/null,
// standard output and error together into *output (left alone when null), PATH set to the
// system folders. Returns its exit status, 128 + the signal that ended it, or -1 when it
// could not be started.
int RunHostProgram(const std::vector<std::string> &argv, std::string *output);

// Writes the image's extents into fd and sets the file size; holes stay holes.
bool WriteImage(int fd, const PristineImage &image, std::string *error);

// The first sector of a disk with a DOS partition table holding `parts` (at most four).
std::string MakeMbr(const std::vector<HdaPartition> &parts);

// Attaches backing_fd to a free loop device with autoclear set, through a device node
// made in node_dir (so no host /dev node is needed). Returns the open loop device and
// sets *number; retries when another process takes the same free device first.
vlibc::UniqueFd AttachLoop(int backing_fd, const std::string &node_dir, const std::string &label, int *number,
                           std::string *error);

}  // namespace appliance
