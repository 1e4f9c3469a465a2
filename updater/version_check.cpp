/*
 * Turns the text keys of version files into numeric records and decides from two such records
 * whether a patch may follow the installed system. Both record readers take the same route: the
 * texts are fetched key by key, then converted and validated together, and a failure sets the
 * result code. CheckVersionCompat compares the fields without validating them again, so both
 * records must have been read successfully first. RunningBuildNumberIn stands apart and is
 * stricter: it refuses text that the records' conversion would accept for its leading digits.
 */
#include "updater/version_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "corelib/file_kv.h"
#include "corelib/log.h"
#include "updater/update_report.h"

namespace {

constexpr const char *kModule = "version_check";

// Reads one key into `buf`; true when the key carries a value that fits.
// VLIBCFileGetKeyValue answers 0 for a missing key and -1 for an unreadable file or a
// value too long for the buffer: both count as failures here.
bool ReadKey(const char *path, const char *key, char *buf, int size) {
    return VLIBCFileGetKeyValue(path, key, buf, size, 0) > 0;
}

// strtol in base 10: leading digits count, anything else stops, no digits give 0.
int32_t ToInt(const char *text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }
// The sizes use the 64-bit conversion because their record fields are int64_t; the version numbers
// stay within 32 bits.
int64_t ToInt64(const char *text) { return static_cast<int64_t>(std::strtoll(text, nullptr, 10)); }

// One key of a version file: the buffer it is read into and what is logged when it
// cannot be read.
struct VersionKey {
    const char *key;
    char *buf;
    // Counts the terminator, so the longest value that fits is one character shorter.
    int size;
    const char *failure;
};

// Reads the keys in order; false at the first that cannot be read, once its failure is
// logged ("<failure> in <path>" with `name_path`, else the failure alone).
bool ReadVersionKeys(const char *path, std::span<const VersionKey> keys, bool name_path) {
    // Keys after the first failing one are not read, so the order of the table decides which
    // failure is logged.
    for (const VersionKey &k : keys) {
        if (ReadKey(path, k.key, k.buf, k.size)) continue;
        if (name_path)
            VLOG_ERR("%s in %s", k.failure, path);
        else
            VLOG_ERR("%s", k.failure);
        return false;
    }
    return true;
}

// The texts of the keys that both version records carry, as read.
struct VersionText {
    // The array sizes bound the numbers too: major and minor hold at most 4 characters and build
    // at most 8, so 9999.9999 combines to 999999 and nothing overflows int32_t. A longer text
    // makes ReadKey fail.
    char unique[33] = {};
    char major[5] = {};
    char minor[5] = {};
    char phase[17] = {};
    char build[9] = {};
};

// Fills the fields both records share from `t`; false when the record is invalid (build
// number 0 or combined version below 100).
template <typename Record>
bool FillVersion(Record *rec, const VersionText &t) {
    std::snprintf(rec->unique, sizeof rec->unique, "%s", t.unique);
    rec->majorVersion = ToInt(t.major);
    rec->minorVersion = ToInt(t.minor);
    rec->buildPhase = ToInt(t.phase);
    rec->buildNumber = ToInt(t.build);
    rec->combinedVersion = CombinedVersion(rec->majorVersion, rec->minorVersion);
    // The fields are already filled when this answers false. Version 1.0 gives 100 and passes,
    // 0.99 gives 99 and is refused; a build text without leading digits converts to 0 and is
    // refused as well.
    return rec->buildNumber != 0 && rec->combinedVersion >= 100;
}

}  // namespace

// The remainder keeps a large minor from spilling into the next major: 4.105 gives 405, where a
// plain sum would give 505.
int32_t CombinedVersion(int32_t major, int32_t minor) { return major * 100 + minor % 100; }

int ReadSystemVersion(const char *root, SystemVersionRecord *rec, int *code) {
    if (!root || !rec || !code) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char conf[128];
    char version[128];
    // The joined path has a double slash, which the system reads as one. The fixed part takes 28
    // of the 127 characters, so root may have at most 99 before this path is cut.
    std::snprintf(conf, sizeof conf, "%s/%s", root, "/etc.defaults/vexainfo.conf");
    std::snprintf(version, sizeof version, "%s/%s", root, "/etc.defaults/VERSION");

    VersionText t;
    if (!ReadKey(conf, "unique", t.unique, sizeof t.unique)) {
        VLOG_ERR("fail to read company in %s", conf);
        *code = 8;
        return -1;
    }
    const VersionKey keys[] = {
        {"majorversion", t.major, sizeof t.major, "fail to read major version"},
        {"minorversion", t.minor, sizeof t.minor, "fail to read minor version"},
        {"buildphase", t.phase, sizeof t.phase, "fail to read buildphase"},
        {"buildnumber", t.build, sizeof t.build, "fail to read buildnumber"},
    };
    if (!ReadVersionKeys(version, keys, true)) {
        *code = 6;
        return -1;
    }

    // *rec is first written here, so a failed key read above leaves it untouched.
    if (!FillVersion(rec, t)) {
        VLOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", root, t.build, t.major, t.minor);
        *code = 6;
        return -1;
    }
    return 0;
}

int ReadPatchVersion(const char *dir, PatchVersionRecord *rec, int *code) {
    if (!dir || !rec || !code) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", dir, "VERSION");

    struct stat st {};
    // Checked before any key is read, so that a missing or empty file gives code 7 and not the 9
    // of an unreadable "unique". S_IRUSR tests the owner's mode bit, not whether this process may
    // read the file.
    if (::stat(path, &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IRUSR)) {
        VLOG_ERR("the file [%s]", path);
        *code = 7;
        return -1;
    }

    VersionText t;
    if (!ReadKey(path, "unique", t.unique, sizeof t.unique)) {
        *code = 9;
        return -1;
    }

    char extract[128] = {};
    char package[128] = {};
    char indexdb[128] = {};
    const VersionKey keys[] = {
        {"majorversion", t.major, sizeof t.major, "Fail to read new major version"},
        {"minorversion", t.minor, sizeof t.minor, "Fail to read new minor version"},
        {"buildphase", t.phase, sizeof t.phase, "Fail to read new build phase"},
        {"buildnumber", t.build, sizeof t.build, "Fail to read new build number"},
        {"extractsize", extract, sizeof extract, "Fail to get patch size"},
        {"packageextractsize", package, sizeof package, "Fail to get package size"},
        {"indexdbextractsize", indexdb, sizeof indexdb, "Fail to get indexdb size"},
    };
    if (!ReadVersionKeys(path, keys, false)) {
        *code = 7;
        return -1;
    }

    // The verdict is kept until the sizes are stored too. It covers only the build number and the
    // combined version: a size text without leading digits becomes 0 and does not fail the read.
    const bool valid = FillVersion(rec, t);
    rec->extractSize = ToInt64(extract);
    rec->packageExtractSize = ToInt64(package);
    rec->indexdbExtractSize = ToInt64(indexdb);
    if (!valid) {
        VLOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, t.build, t.major, t.minor);
        *code = 7;
        return -1;
    }
    return 0;
}

int CheckVersionCompat(const SystemVersionRecord *installed, const PatchVersionRecord *patch,
                       int network_install, int mode, int *code, const UpdateReportPaths &reports) {
    if (!installed || !patch || !code) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    if (installed->majorVersion <= 1 || patch->majorVersion <= 1) {
        VLOG_ERR("orgMajorVersion=%d, patch version: %d", installed->majorVersion, patch->majorVersion);
        *code = 13;
        return -1;
    }
    // The combined versions pick the message: 2.0 is 200 and is sent to 2.2 first, 2.2 is 202 and
    // is sent to 4.0 first, 4.0 is 400 and passes.
    if (!network_install && installed->combinedVersion < 400) {
        VLOG_ERR("orgVOSVersion=%d", installed->combinedVersion);
        SetUpdateExtraMessageIn(reports.message, installed->combinedVersion <= 200
                                                     ? "Please upgrade to VOS 2.2 first."
                                                     : "Please upgrade to VOS 4.0 first.");
        *code = 20;
        return -1;
    }
    // With build 2655 installed, patch build 2655 passes only in kCompatOnDisk mode; any other
    // mode value compares strictly.
    const bool newer_enough = mode == kCompatOnDisk ? patch->buildNumber >= installed->buildNumber
                                                    : patch->buildNumber > installed->buildNumber;
    // Logged before the verdict, so both numbers are in the log for accepted patches as well.
    VLOG_ERR("orgBuildNumber = %d, newBuildNumber=%d", installed->buildNumber, patch->buildNumber);
    if (!newer_enough) {
        *code = 10;
        return -1;
    }
    // Large enough for any values: 33 characters of text, 6 dots and eight numbers of up to 11
    // characters make 127.
    char line[256];
    std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %d.%d.%d.%d",
                  installed->majorVersion, installed->minorVersion, installed->buildPhase,
                  installed->buildNumber, patch->majorVersion, patch->minorVersion, patch->buildPhase,
                  patch->buildNumber);
    AppendUpdateLogIn(reports.log, line);
    return 0;
}

bool RunningBuildNumberIn(const char *version_file, int buffer_size, long *build) {
    // One digit and the terminator need two bytes; the test also keeps a negative size from
    // becoming a huge size_t below.
    if (!version_file || buffer_size <= 1 || !build) return false;
    std::vector<char> buf(static_cast<size_t>(buffer_size), '\0');
    // Empty text has to be refused here, because the digit loop would let it through and strtol
    // would turn it into 0.
    if (VLIBCFileGetKeyValue(version_file, "buildnumber", buf.data(), buffer_size, 0) <= 1)
        return false;  // missing, unreadable, too long, or empty
    for (const char *p = buf.data(); *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // strtol leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow. Where long has 64 bits, the 15 digits of a 16-byte buffer cannot overflow, but
    // those of a 1024-byte one can.
    errno = 0;
    const long value = std::strtol(buf.data(), nullptr, 10);
    if (errno == ERANGE) return false;
    *build = value;
    return true;
}

bool RunningBuildNumber(int buffer_size, long *build) {
    return RunningBuildNumberIn(kRunningVersionFile, buffer_size, build);
}
