// Line editing of text files: find, replace, delete and insert whole lines.
//
// Comment lines (first character '#' or ';') never match a pattern and are kept. Rewrites
// go through a complete, synced temporary copy renamed over the file (see file_rewrite.h).
// Failures return -1 and record a code in the last-error record (0x0D00 bad argument,
// 0x0900 cannot open or a directory, 0x0A00 read error, 0x0B00 write error, 0x2700 status,
// 0x2800 rename, 0x2000 not found, 0x0100 result does not fit).
#pragma once

// Line-match flags of VLIBCFileLineMatch and the line editors (never negative).
inline constexpr int kFileLineLast = 0x1;     // use the last matching line, not the first
inline constexpr int kFileLineStart = 0x2;    // the line must start with the pattern
inline constexpr int kFileLineEnd = 0x4;      // the line must end with it (before its line feed)
inline constexpr int kFileLineAfter = 0x200;  // VLIBCFileAddLine: insert after the match / append
inline constexpr int kFileLineUpper = 0x400;  // compare both texts upper-cased (Unicode)

// 1 when `line` matches `pattern` under `flags`, 0 for no match, a comment line or a
// failure. Without kFileLineStart and kFileLineEnd the pattern may occur anywhere; with
// both, only kFileLineStart applies. The end of a line is its line feed, or the end of the
// text when there is none: ("ab\n", "b", kFileLineEnd) -> 1.
int VLIBCFileLineMatch(const char *line, const char *pattern, int flags);

// Copies the first (kFileLineLast: last) matching line, without its line feed, into `buf`.
// Returns its length plus one; 0 no match (0x2000); -1 on failure (0x0100 it does not fit).
int VLIBCFileGetLine(const char *path, const char *pattern, char *buf, int size, int flags);

// Replaces the first (kFileLineLast: last) matching line with `line` and a line feed, or
// deletes it when `line` is null. A missing file is created holding just `line`.
// Returns 1; 0 no match (0x2000, the file is not touched); -1 on failure.
int VLIBCFileSetLine(const char *path, const char *pattern, const char *line, int flags);

// Inserts `line` (with a line feed) before the first (kFileLineLast: last) matching line,
// or after it with kFileLineAfter. Without a pattern: as the first line, or appended at the
// end in place with kFileLineAfter (in one write, then synced: a crash during it can leave
// the start of the line without its line feed at the end of the file, which a later append
// leaves in place as a line of its own). A missing file is created holding just `line`.
// Returns 1; 0 no match (0x2000, the file is not touched); -1 on failure.
int VLIBCFileAddLine(const char *path, const char *pattern, const char *line, int flags);
