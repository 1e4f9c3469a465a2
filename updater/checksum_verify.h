// Verification of a directory of boot images against its checksum list "checksum.vexa"
// (VEXABootChecksumVerify, the update run's entry, is declared in boot_patch.h).
//
// The list has one record per file, "CRC SIZE NAME KEY SUM", and may end with a trailer
// "# Vexacksum SIZES KEYS SUMS" that totals the columns of the records above it:
//   CRC   first word of "/usr/bin/cksum -o 3 FILE" (compared as text, at most 15 characters)
//   SIZE  the file's size in bytes (compared as text with cksum's second word, and as a
//         number with the file's size)
//   NAME  path relative to the directory (at most 255 characters)
//   KEY   sample position + SIZE; SUM the four bytes at that position added as unsigned
//         values (see VEXAChecksumSample)
// Fields are separated by runs of spaces or tabs; a field longer than its limit is cut
// there and its rest starts the next field. Lines are read up to 511 characters.
#pragma once

// Result codes; 0 means verified.
inline constexpr int kChecksumOpen = 0x0900;         // the list, the scratch file or a file
inline constexpr int kChecksumShortRead = 0x0A00;    // fewer bytes than the sample needs
inline constexpr int kChecksumSeek = 0x2600;         // seeking to the sample position failed
inline constexpr int kChecksumStat = 0x2700;         // a listed file cannot be examined
inline constexpr int kChecksumNoDirectory = 0x3100;  // no directory given
inline constexpr int kChecksumBadKey = 0x3200;       // the key gives a negative position
inline constexpr int kChecksumMismatch = 0x3800;     // malformed line, wrong value, no trailer
                                                     // when required, or nothing verified
inline constexpr int kChecksumCommand = 0x8100;      // the checksum command failed

// Checks every record of "<dir>/checksum.vexa" against the files below `dir`, in list
// order, and stops at the first failure with its code. A trailer line ends the list;
// with `trailerRequired` a list without one fails. A list that verifies no record fails.
// A record on a last line without a line feed is checked but ends the list (and is not
// counted in the totals). Runs the checksum tool through the shell and leaves its output
// in /tmp/cksum.tmp. Logs nothing.
[[nodiscard]] int VEXAChecksumFileVerify(const char *dir, int trailerRequired);

// Samples four bytes of the file at `path`: *key is the record's key on entry (a negative
// key picks a random position) and the sample position on return; *sum and *size get the
// sum and the file's size. Device files and FIFOs and empty files give fixed values and
// read nothing; a symbolic link gives its position as the sum. 0 or a result code.
//   3-byte file "abc", key 3 -> position 0, sum 'a'+'b'+'c' = 294, size 3
[[nodiscard]] int VEXAChecksumSample(const char *path, int *key, int *sum, int *size);
