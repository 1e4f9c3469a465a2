// Disk names of the appliance and what they tell about a disk: its kind, the expansion unit
// that holds it and its number there.
//
// The names the appliance gives its disks, each optionally written with "/dev/" in front:
//   sda, sdb ... sdz, sdaa ... sdzzz   internal disk 1, 2 ... 26, 27 ... 18278 (the letters
//                                      count in base 26 with a = 1, as the kernel names them)
//   eu<U>d<N>     eu1d3                disk N of expansion unit U
//   sata<N>       sata1                eSATA disk N
//   usb<N>        usb2                 USB disk N
// U and N are decimal numbers from 1 to 9999 without leading zeros. The kinds carry the
// numbers of the volume kinds (internal 1, expansion unit 2, USB 4, eSATA 8).
#pragma once

inline constexpr int kDiskKindNone = 0;
inline constexpr int kDiskKindInternal = 1;
inline constexpr int kDiskKindEunit = 2;
inline constexpr int kDiskKindUsb = 4;
inline constexpr int kDiskKindEsata = 8;

// The disk `path` names. Returns 1 and fills `*kind`, `*unit` (0 unless the disk is in an
// expansion unit) and `*number`; 0 when `path` is no single disk name (then kind
// kDiskKindNone, unit and number 0: a list such as "sda,sdb" is not one disk); -1 with
// 0x0D00 for an absent argument.
//   "sda" -> 1, kind 1, unit 0, number 1     "/dev/sdab" -> 1, kind 1, number 28
//   "eu2d5" -> 1, kind 2, unit 2, number 5   "sata1" -> 1, kind 8, number 1
//   "sda1", "sd", "eu0d1", "hda" -> 0
int VEXADiskPathParse(const char *path, int *kind, unsigned *unit, unsigned *number);
