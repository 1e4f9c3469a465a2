// Room checks of the patch analysis: the system partition must hold the extracted
// system, and an internal data volume must hold the packages.
#pragma once

#include <cstdint>

#include "updater/update_report.h"

// Sectors of 512 bytes.
inline constexpr long long kResizableSystemSizes[] = {273042, 530082};
inline constexpr unsigned long long kSystemPartitionLastFixedStart = 1333331;
// KiB a resizable system partition can be grown to.
inline constexpr uint64_t kResizedSystemCapacityKiB = 361431;
// KiB the system partition needs beyond the extracted system.
inline constexpr int64_t kSystemPartitionReserveKiB = 10240;

// Parses one line of the old one-line sfdisk listing, e.g.
//   "/dev/hda1   2048   2048   530082   83" -> start 2048, size 530082, id 0x83.
// The 2nd field is the start, the 4th the size (decimal), the 5th the type id (hex).
// Returns the size in sectors, or -1 when the line has fewer than five fields.
long long RCPartitionLineParse(const char *line, unsigned long long *start, unsigned *id);

// Partition `n` of `disk` ("hda" or "/dev/hda") as "/sbin/sfdisk -l -uS -N<n>" lists it.
// Returns the size in sectors (start and type id stored), or -1.
long long RCPartitionConfigs(int n, const char *disk, unsigned long long *start, unsigned *id);

// 1 when a system partition of `size1` sectors can be grown because partition 3 starts
// after sector 1333331; pure form of IsSystemPartitionResizable.
int SystemPartitionResizableFor(long long size1, unsigned long long part3_start);
// Asks the partition table of "/dev/hda" for partition 3; 0 when that cannot be read.
int IsSystemPartitionResizable(long long size1);

// 1 when `capacity_kib` holds `extract_kib` plus the 10240 KiB reserve (equal is enough).
// The sum saturates at INT64_MAX: a huge size from the patch is refused, never wrapped.
int SystemPartitionHasRoom(uint64_t capacity_kib, int64_t extract_kib);

// 1 when the system partition has room for `extract_kib`, else 0 (also when its size
// cannot be learned). With RAID the partition is "/dev/md0" (BLKGETSIZE64); without, the
// size of "/dev/hda" partition 1 from sfdisk.
int CheckSystemPartitionRoom(int64_t extract_kib);
// The system partition's capacity in KiB as that check counts it (the md0 device's size,
// or partition 1 of "/dev/hda", or what a resizable one grows to). False when it cannot be
// learned (logged).
bool SystemPartitionCapacityKiB(uint64_t *capacity_kib);

// 0 when some internal read-write data volume has more than twice `package_kib` free, or
// when there is no internal volume at all; -1 otherwise, with an "extramsg" asking for
// the room needed. USB, SATA, "/volumeX" and snapshot mounts are not looked at. Twice the
// package size saturates at INT64_MAX, so a huge size needs more than any volume has.
int CheckPackageSize(int64_t package_kib);
int CheckPackageSizeIn(const char *mounts, int64_t package_kib, const UpdateReportPaths &reports);
