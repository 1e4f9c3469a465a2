// Writing the system archive "hda1.tgz" of a patch.
#pragma once

#include <cstdint>
#include <string>

#include "tools/patch/patch_builder.h"

namespace vexa_patch {

// The archive's decompressed content: a ustar archive of the members (regular files, owner
// root, fixed time stamp) closed by its two zero blocks, then zero bytes up to
// decompressedBytes. Without members: decompressedBytes zero bytes. Fails when the members
// do not fit or a name is unusable.
[[nodiscard]] bool ArchiveContentPrefix(const SystemArchive &archive, std::string *prefix,
                                        std::string *error);

// Writes the archive to fd: rawBytes verbatim, the file xzFrom copied as it is, or the
// content above compressed as one xz stream (CRC64 check) plus stream padding up to
// compressedBytes.
[[nodiscard]] bool WriteSystemArchive(const SystemArchive &archive, int fd, std::string *error);

}  // namespace vexa_patch

namespace vexa_patch {

// The decompressed size of the xz file at `path` (all its streams), read from the streams'
// indexes at the end of the file, so without decompressing it. False (and *error) when the
// file cannot be read or is not a complete xz file.
[[nodiscard]] bool XzDecompressedSize(const std::string &path, uint64_t *bytes, std::string *error);

}  // namespace vexa_patch
