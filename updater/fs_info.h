// What the kernel's mount table says about mounted file systems, and the classification
// of data-volume paths.
//
// The production functions read "/proc/mounts"; the *_in variants read the mount table
// at a given path (same format) so that the parsing can be checked on scratch files.
#pragma once

#include <cstdint>

#include "corelib/sz_list.h"

inline constexpr const char *kMountTablePath = "/proc/mounts";

struct FsInfoRecord {
    char path[256];    // the mount point as asked for
    char device[256];  // the mount's source
    uint64_t availableBytes;
    uint64_t totalBytes;
    int32_t access;  // 2 read-only (options start with "ro"), else 1
    int32_t fsType;  // type code, see FsTypeCode
};

// Access flags of fs_path_enum.
inline constexpr int kFsAccessReadWrite = 0x1;
inline constexpr int kFsAccessReadOnly = 0x2;

// Volume kinds of volume_path_parse.
inline constexpr int kVolumeUnsupported = 0;
inline constexpr int kVolumeInternal = 1;  // "/volume3", "/volume3/share"
inline constexpr int kVolumeX = 2;         // "/volumeX2"
inline constexpr int kVolumeUSB = 4;       // "/volumeUSB1"
inline constexpr int kVolumeSATA = 8;      // "/volumeSATA1"

// Appends to *list, in table order, every mount point that starts with `prefix` (null:
// any) and matches `access` (bit 0 read-write, bit 1 read-only, 0 any). "aufs" mounts are
// skipped. 0, or -1 when the list is absent or the table cannot be read.
int fs_path_enum(const char *prefix, int access, VLIBSzList **list);
int fs_path_enumIn(const char *mounts, const char *prefix, int access, VLIBSzList **list);

// Available bytes (block size x available blocks) of the file system holding `path`;
// 0 when statfs fails or the path is absent.
uint64_t fs_get_fs_avail_size(const char *path);

// For every mount point of `paths` that the table lists, makes a record (malloc'ed; free
// it with free() or FSInfoFreeAll). *out receives an array (calloc'ed) with one slot per
// listed path in list order, each a record or null. Mounts whose statfs fails or whose
// type has no code get no record. When a mount point is listed twice in the table (a
// mount over a mount), the later, visible one wins: an earlier line never gives the
// record, even when the later mount gets none.
// Returns the number of records, or -1 (absent argument, unreadable table, no memory).
int FSInfoGetAll(const VLIBSzList *paths, FsInfoRecord ***out);
int FSInfoGetAllIn(const char *mounts, const VLIBSzList *paths, FsInfoRecord ***out);
void FSInfoFreeAll(FsInfoRecord **records, int count);

// One mount point: *out is its record, or null when it is not a mount point. The caller
// frees the record with free(). Returns as FSInfoGetAll.
int fs_info_get(const char *path, FsInfoRecord **out);
int fs_info_getIn(const char *mounts, const char *path, FsInfoRecord **out);

// Type code from the file-system type name and its statfs magic; -1 when the type has
// no code (such mounts get no record). "ext4" -> 3; ext2/ext3/tmpfs/NFS -> 2; FAT -> 1;
// NTFS/FUSE -> 4; CIFS -> 5; HFS+ -> 6; ISO 9660 -> 7; UDF -> 8; 0x25521814 -> 0.
int FsTypeCode(const char *type_name, uint64_t magic);

// The magic of statfs's f_type as FsTypeCode takes it. Magics are 32-bit values, but
// f_type is a signed word, 32 bits wide on some targets: there CIFS's 0xFF534D42 reads as
// negative and would sign-extend to 0xFFFFFFFFFF534D42. Only the low 32 bits count.
//   -11317950 (0xFF534D42 as int32) -> 0xFF534D42; 0xEF53 -> 0xEF53.
uint64_t FsMagic(long long f_type);

// Classifies a volume path: "/volume2" -> (2, internal), "/volume1.snap_2" -> unsupported.
// 1 recognised, 0 not supported, -1 for absent arguments (code 0x0D00).
int volume_path_parse(const char *path, int *number, int *kind);
