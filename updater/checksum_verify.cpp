// Verification of a directory of boot images against its checksum list "checksum.vexa",
// and the four-byte sample of a file that each record carries.
#include "updater/checksum_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/fd.h"
#include "corelib/file_temp.h"
#include "corelib/proc_exec.h"
#include "corelib/shell_quote.h"

namespace {

constexpr const char *kList = "checksum.vexa";
constexpr const char *kTool = "/usr/bin/cksum";
constexpr const char *kScratch = "/tmp/cksum.tmp";
constexpr int kLineBytes = 512;  // lines of at most 511 characters
constexpr int kWord = 15;        // crc, size, key, sum and trailer fields
constexpr int kName = 255;

// Reads the next field of at most `limit` characters from *p into out: spaces and tabs
// before it are skipped; it ends at a space, tab, newline or the end of the text, or at
// the limit, where the rest of a longer field is left to start the next one.
//   "  ab\tcd" -> "ab", then "cd";  "abcdef" with limit 4 -> "abcd", then "ef"
bool NextField(const char **p, int limit, std::string *out) {
    const char *s = *p;
    while (*s == ' ' || *s == '\t') ++s;
    const char *start = s;
    while (*s && *s != ' ' && *s != '\t' && *s != '\n' && s - start < limit) ++s;
    *p = s;
    if (s == start) return false;
    out->assign(start, static_cast<size_t>(s - start));
    return true;
}

// A decimal field's value as the list's numbers are read: the leading digits (with an
// optional sign), 0 when there are none. "8192" -> 8192, "12ab" -> 12.
long long Number(const std::string &field) { return std::strtoll(field.c_str(), nullptr, 10); }

struct Totals {
    long long sizes = 0, keys = 0, sums = 0;
};

// The trailer "# Vexacksum SIZES KEYS SUMS" (after its "#") against the totals.
bool TrailerMatches(const char *rest, const Totals &t) {
    std::string word;
    if (!NextField(&rest, kWord, &word) || word != "Vexacksum") return false;
    for (long long want : {t.sizes, t.keys, t.sums}) {
        std::string field;
        if (!NextField(&rest, kWord, &field) || Number(field) != want) return false;
    }
    return true;
}

// Writes the checksum tool's answer for `path` (or what stands in for it for files that
// have no content to sum) into the scratch file. The scratch file is made afresh as ours
// before the shell's "> /tmp/cksum.tmp" opens it, so that a link another user planted at
// that name is never written through (the name stays: the command lines are as always).
int WriteScratch(const char *path, const struct stat &st) {
    if (VLIBCFileScratchCreate(kScratch) != 0) return kChecksumOpen;
    char cmd[513];
    int n;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        n = std::snprintf(cmd, sizeof cmd, "/bin/echo \"0 0\" > %s", kScratch);
    } else if (S_ISLNK(st.st_mode)) {
        n = std::snprintf(cmd, sizeof cmd, "/bin/echo \"0 %ld\" > %s", static_cast<long>(st.st_size),
                          kScratch);
    } else {
        n = std::snprintf(cmd, sizeof cmd, "%s -o 3 %s > %s", kTool, ShellWord(path).c_str(), kScratch);
    }
    // A command cut short could have lost its closing quote or its redirection: not run.
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) return kChecksumCommand;
    return VLIBCProcSystem(cmd) == 0 ? 0 : kChecksumCommand;
}

// One record line: the file it names must match every field.
int CheckRecord(const char *dir, const char *line, Totals *add) {
    std::string crc, size, name, key, sum;
    const char *p = line;
    if (!NextField(&p, kWord, &crc) || !NextField(&p, kWord, &size) || !NextField(&p, kName, &name) ||
        !NextField(&p, kWord, &key) || !NextField(&p, kWord, &sum))
        return kChecksumMismatch;

    char path[256];
    // A path cut to the buffer would name another file, which would then be checked in
    // place of the listed one: such a file cannot be examined.
    const int n = std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return kChecksumStat;
    struct stat st;
    if (::lstat(path, &st) != 0) return kChecksumStat;
    if (const int rc = WriteScratch(path, st); rc != 0) return rc;

    int sample = static_cast<int>(Number(key));
    int sample_sum = 0, sample_size = 0;
    if (const int rc = VEXAChecksumSample(path, &sample, &sample_sum, &sample_size); rc != 0) return rc;
    if (Number(sum) != sample_sum || Number(size) != sample_size) return kChecksumMismatch;

    vlibc::UniqueFile scratch(std::fopen(kScratch, "re"));
    if (!scratch) return kChecksumOpen;
    char answer[kLineBytes];
    if (!std::fgets(answer, sizeof answer, scratch.get()) || answer[0] == '\0') return kChecksumMismatch;
    const char *a = answer;
    std::string tool_crc, tool_size;
    if (!NextField(&a, kWord, &tool_crc) || !NextField(&a, kWord, &tool_size) || tool_crc != crc ||
        tool_size != size)
        return kChecksumMismatch;

    add->keys = Number(key);
    add->sums = sample_sum;
    add->sizes = sample_size;
    return 0;
}

// What device files, FIFOs and empty files sample to: nothing of them is read.
struct Fixed {
    int position;
    int sum;
};
constexpr Fixed kBlockDevice{117, 2552};
constexpr Fixed kCharDevice{130, 1814};
constexpr Fixed kFifo{51, 1824};
constexpr Fixed kEmptyFile{0, 2767};

int Give(const Fixed &f, int size, int *key, int *sum, int *out_size) {
    *key = f.position;
    *sum = f.sum;
    *out_size = size;
    return 0;
}

}  // namespace

int VEXAChecksumFileVerify(const char *dir, int trailerRequired) {
    if (!dir) return kChecksumNoDirectory;
    char list_path[4096];
    std::snprintf(list_path, sizeof list_path, "%s/%s", dir, kList);
    vlibc::UniqueFile list(std::fopen(list_path, "re"));
    if (!list) return kChecksumOpen;

    Totals totals;
    bool verified = false;
    bool trailer = false;
    char line[kLineBytes];
    while (std::fgets(line, sizeof line, list.get())) {
        if (line[0] == '\0' || line[0] == '\n') return kChecksumMismatch;
        if (line[0] == '#') {
            if (!TrailerMatches(line + 1, totals)) return kChecksumMismatch;
            trailer = true;
            break;  // nothing after the trailer is read
        }
        Totals record;
        if (const int rc = CheckRecord(dir, line, &record); rc != 0) return rc;
        verified = true;
        // A last line without a line feed: checked, but the list ends here uncounted.
        if (std::feof(list.get()) || std::ferror(list.get())) break;
        totals.sizes += record.sizes;
        totals.keys += record.keys;
        totals.sums += record.sums;
    }
    if (trailerRequired && !trailer) return kChecksumMismatch;
    if (!verified) return kChecksumMismatch;
    return 0;
}

int VEXAChecksumSample(const char *path, int *key, int *sum, int *size) {
    if (!path || !key || !sum || !size) return kChecksumStat;
    struct stat st;
    if (::lstat(path, &st) != 0) return kChecksumStat;
    if (S_ISBLK(st.st_mode)) return Give(kBlockDevice, 0, key, sum, size);
    if (S_ISCHR(st.st_mode)) return Give(kCharDevice, 0, key, sum, size);
    if (S_ISFIFO(st.st_mode)) return Give(kFifo, 0, key, sum, size);
    // Records carry 32-bit values. The arithmetic is done in 64 bits, so that a file too
    // large for them meets a key below its size (a negative position) instead of overflow.
    const int64_t s = st.st_size;
    if (s == 0) return Give(kEmptyFile, 0, key, sum, size);

    int64_t p = *key < 0 ? ::random() % s : static_cast<int64_t>(*key) - s;
    if (p < 0) return kChecksumBadKey;
    if (S_ISLNK(st.st_mode)) {
        *key = static_cast<int>(p);
        *sum = static_cast<int>(p);
        *size = static_cast<int>(s);
        return 0;
    }

    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return kChecksumOpen;
    // Fewer than four bytes from p to the end: step back.
    if (p + 4 > s) p = p > 3 ? p - 4 : (s > 3 ? s - 4 : 0);
    if (::lseek(fd.get(), static_cast<off_t>(p), SEEK_SET) < 0) return kChecksumSeek;
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = s < 4 ? static_cast<size_t>(s) : 4;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = vlibc::ReadRetry(fd.get(), bytes + got, want - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < want) return kChecksumShortRead;
    *key = static_cast<int>(p);
    *sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    *size = static_cast<int>(s);
    return 0;
}
