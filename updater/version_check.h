// Version records of the installed system and of an update patch, the rules that decide
// whether the patch may be applied, and the build number of the running system as the
// BIOS, boot-loader and backup steps compare it.
#pragma once

#include <cstdint>

#include "updater/update_report.h"

struct SystemVersionRecord {
    char unique[33];  // model identifier
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t combinedVersion;  // major * 100 + minor % 100, e.g. 4.1 -> 401, 4.105 -> 405
    int32_t buildNumber;
    int32_t buildPhase;
};

struct PatchVersionRecord {
    char unique[33];
    int32_t majorVersion;
    int32_t minorVersion;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t combinedVersion;
    int64_t extractSize;         // KiB to extract the system archive
    int64_t packageExtractSize;  // KiB the packages need
    int64_t indexdbExtractSize;  // KiB the index database needs
};

// How CheckVersionCompat compares build numbers.
enum VersionCompatMode {
    kCompatUpdate = 0,  // the patch build must be newer than the installed one
    kCompatOnDisk = 1,  // the patch build may equal the installed one
};

// Combined version: major * 100 + (minor % 100), the remainder keeping the sign of minor.
int32_t CombinedVersion(int32_t major, int32_t minor);

// Reads "unique" from <root>/etc.defaults/vexainfo.conf and the four version keys from
// <root>/etc.defaults/VERSION. 0, or -1 with *code 8 (unique unreadable) or 6 (a version
// key unreadable, or the record invalid: build number 0 or combined version below 100).
// -1 without a code for absent arguments.
[[nodiscard]] int ReadSystemVersion(const char *root, SystemVersionRecord *rec, int *code);

// Reads <dir>/VERSION of a patch. The file must be a non-empty regular file readable by
// its owner. 0, or -1 with *code 7 (file missing, empty, not owner-readable, a key
// unreadable, or the record invalid) or 9 ("unique" unreadable).
[[nodiscard]] int ReadPatchVersion(const char *dir, PatchVersionRecord *rec, int *code);

// Checks, in this order: both majors above 1 (else code 13); unless `network_install`,
// the installed combined version at least 400 (else code 20 and an "extramsg" asking for
// VOS 2.2 first (<= 200) or VOS 4.0 first (201..399)); the patch build newer than the
// installed one in kCompatUpdate mode, or not older in kCompatOnDisk mode (else code 10).
// On success appends "Upgrade from version a.b.c.d to version e.f.g.h" to the update log.
[[nodiscard]] int CheckVersionCompat(const SystemVersionRecord *installed, const PatchVersionRecord *patch,
                                     int network_install, int mode, int *code,
                                     const UpdateReportPaths &reports = kUpdateReports);

inline constexpr const char *kRunningVersionFile = "/etc.defaults/VERSION";

// Reads "buildnumber" of `version_file` into a buffer of `buffer_size` bytes (the steps
// differ: 16 and 1024) and converts it. True with *build set when the key holds a decimal
// number that fits the buffer; false for a missing file or key, a longer value, or a
// value that is not all digits (so "abc" never reads as build 0, old enough for
// everything).
//   buildnumber="2655" -> true, 2655
[[nodiscard]] bool RunningBuildNumberIn(const char *version_file, int buffer_size, long *build);
[[nodiscard]] bool RunningBuildNumber(int buffer_size, long *build);
