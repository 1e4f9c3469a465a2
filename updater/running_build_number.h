// The build number of the running system, as the BIOS and boot-loader steps compare it.
#pragma once

inline constexpr const char *kRunningVersionFile = "/etc.defaults/VERSION";

// Reads "buildnumber" of `version_file` into a buffer of `buffer_size` bytes (the steps
// differ: 16 and 1024) and converts it. True with *build set when the key holds a decimal
// number that fits the buffer; false for a missing file or key, a longer value, or a
// value that is not all digits (so "abc" never reads as build 0, old enough for
// everything).
//   buildnumber="2655" -> true, 2655
[[nodiscard]] bool RunningBuildNumberIn(const char *version_file, int buffer_size, long *build);
[[nodiscard]] bool RunningBuildNumber(int buffer_size, long *build);
