// The board's identity as the kernel reports it: hardware revision and model.
#pragma once

inline constexpr const char *kHWRevisionPath = "/proc/sys/kernel/vexa_hw_revision";
inline constexpr const char *kHWVersionPath = "/proc/sys/kernel/vexa_hw_version";

// The first line of the revision file, read into `buf` (`size` bytes, so at most size - 1
// characters) and trimmed of white space and enclosing quotes. 0, also for an empty file
// (the buffer is then empty: the first revision); -1 for a missing buffer or size or a
// file that cannot be opened (logged).
//   "r2\n" -> "r2";  "" -> ""
int VEXAHWRevisionGet(char *buf, int size);
int VEXAHWRevisionGetIn(const char *path, char *buf, int size);

// The first line of the model file, read into `buf` and cut at its first "-j"; a line
// without one keeps its line feed. 0, or -1 (no buffer, the file cannot be opened or is
// empty) without a log line.
//   "VX4200-j\n" -> "VX4200";  "QX800\n" -> "QX800\n"
int VEXAHWVersionGet(char *buf, int size);
int VEXAHWVersionGetIn(const char *path, char *buf, int size);
