/*
 * Turns what an update run leaves on disk into values: the current progress record, the extra
 * message and the runs in the update log. ReadReports opens the progress and message files itself
 * and passes the record's bytes to ParseProgressRecord. The log functions work on text the caller
 * has already loaded; ParseUpdateLog and LastInvocation both start from the same grouping of lines
 * into runs and differ in what they keep of it.
 */
#include "tools/vexa-update/report_read.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_kv.h"

namespace vexa_update {

namespace {

// Both messages are compared whole and byte for byte, so their spelling has to stay exactly as the
// log carries it. If the start text differed, no run would be recognised at all.
constexpr const char *kStartMessage = "Start of the update...";
constexpr const char *kDoneMessage = "Congratulation!! The update has been completed!!";

std::vector<LogLine> SplitLog(const std::string &text) {
    std::vector<LogLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline still counts: it ends at the end of the text, and pos then
        // moves past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        // Only the first tab separates; later ones stay in the message.
        lines.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return lines;
}

// Every invocation of the log, including those that wrote nothing but their start line.
std::vector<LoggedRun> AllInvocations(const std::string &text) {
    // Static, so the patterns are compiled on the first call only.
    static const std::regex upgrade(
        R"(Upgrade from version (\d+\.\d+\.\d+\.\d+) to version (\d+\.\d+\.\d+\.\d+))");
    static const std::regex failed(R"(Failed to accomplish the update! \(errno = (-?\d+)\))");
    std::vector<LoggedRun> runs;
    for (const LogLine &l : SplitLog(text)) {
        // No continue here: the start line also passes through the code below, so a run that
        // logged nothing else has its end equal to its start.
        if (l.message == kStartMessage) {
            runs.push_back(LoggedRun{});
            runs.back().start = l.time;
        }
        if (runs.empty()) continue;
        LoggedRun &run = runs.back();
        run.end = l.time;
        run.last_message = l.message;
        std::smatch m;
        if (std::regex_match(l.message, m, upgrade)) {
            run.from_version = m[1];
            run.patch_version = m[2];
        } else if (l.message == kDoneMessage) {
            run.result = 0;
        } else if (std::regex_match(l.message, m, failed)) {
            run.result = std::atoi(m[1].str().c_str());
        }
    }
    return runs;
}

}  // namespace

std::optional<ProgressRecord> ParseProgressRecord(const std::string &text) {
    // The shortest record has four characters, as in "A:0:".
    if (text.size() < 4 || text[1] != ':') return std::nullopt;
    const char letter = text[0];
    if (letter != 'A' && letter != 'P' && letter != 'C' && letter != 'R') return std::nullopt;
    const size_t second = text.find(':', 2);
    // The number may take one to four characters, sign included, which also keeps atoi far from
    // overflow. In "P:-16:" the second colon is at 5, so the number is the three characters from
    // index 2.
    if (second == std::string::npos || second == 2 || second > 6) return std::nullopt;
    const std::string number = text.substr(2, second - 2);
    size_t digits = number[0] == '-' ? 1 : 0;
    // A lone "-" has no digits.
    if (digits == number.size()) return std::nullopt;
    for (size_t i = digits; i < number.size(); ++i)
        if (number[i] < '0' || number[i] > '9') return std::nullopt;
    return ProgressRecord{letter, std::atoi(number.c_str())};
}

const char *StageName(char letter) {
    switch (letter) {
        case 'A':
            return "analysis";
        case 'P':
            return "boot partition";
        case 'C':
            return "staging";
        case 'R':
            return "result";
        default:
            return "?";
    }
}

bool ReadWholeFile(const char *path, std::string *text, bool *missing) {
    text->clear();
    *missing = false;
    // A symbolic link at the name makes the open fail with an error other than ENOENT, so it is
    // reported as unreadable and not as missing.
    vlibc::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        *missing = errno == ENOENT;
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = vlibc::ReadRetry(fd.get(), buf, sizeof buf);
        // The text may hold the part read before the error, so callers must go by the return
        // value.
        if (n < 0) return false;
        if (n == 0) return true;
        text->append(buf, static_cast<size_t>(n));
    }
}

bool ReadReports(const char *progress_path, const char *message_path, ReportSnapshot *out,
                 std::string *error) {
    *out = ReportSnapshot{};
    // The message file first, with the same key reader the front end uses (the first line
    // carrying "extramsg", without its enclosing quotes). Its writer takes no lock, so
    // holding the progress lock across this read would protect nothing and only lengthen
    // the time in which the run's progress writer finds the lock taken.
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is refused below as not a plain file. If
    // lstat fails, the message stays empty and the progress file is still read.
    if (::lstat(message_path, &st) == 0) {
        char value[1024] = "";
        if (!S_ISREG(st.st_mode)) {
            *error = std::string(message_path) + " is not a plain file";
            return false;
        }
        // A file without the key is no error: value stays empty.
        if (VLIBCFileGetKeyValue(message_path, "extramsg", value, sizeof value, 0) < 0 &&
            VLIBCErrGet() != vlibc::kErrNotFound) {
            *error = std::string("cannot read ") + message_path + " " + VLIBCErrFormat();
            return false;
        }
        out->extra_message = value;
    }

    vlibc::UniqueFd fd(::open(progress_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Without a progress file the call still succeeds, with progress_present left false.
        if (errno == ENOENT) return true;
        *error = std::string("cannot open ") + progress_path + ": " + std::strerror(errno);
        return false;
    }
    out->progress_present = true;
    // The writer takes its exclusive lock around each record and gives a record up after
    // about 7 ms of retries: the shared lock is held for one short read only.
    int rc;
    // A signal can interrupt the wait for the lock, so it is taken up again.
    do rc = ::flock(fd.get(), LOCK_SH);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = std::string("cannot lock ") + progress_path + ": " + std::strerror(errno);
        return false;
    }
    char buf[32] = {};
    // At most 31 bytes are read, ample for a parser that needs the second colon by index 6.
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    // Saved at once, since the unlock may overwrite errno.
    const int read_errno = errno;
    (void)::flock(fd.get(), LOCK_UN);  // closing the file would release it as well
    if (n < 0) {
        *error = std::string("cannot read ") + progress_path + ": " + std::strerror(read_errno);
        return false;
    }
    // An empty file gives an empty string and so no record, while progress_present stays true.
    out->record = ParseProgressRecord(std::string(buf, static_cast<size_t>(n)));
    return true;
}

std::vector<LoggedRun> ParseUpdateLog(const std::string &text) {
    std::vector<LoggedRun> runs = AllInvocations(text);
    // !r.result asks whether a result was written, not whether it is zero: a successful run with
    // code 0 is kept even without a version line.
    std::erase_if(runs, [](const LoggedRun &r) { return r.patch_version.empty() && !r.result; });
    return runs;
}

std::optional<LoggedRun> LastInvocation(const std::string &text) {
    // Taken from the unfiltered list, so the answer may be a run that ParseUpdateLog leaves out.
    std::vector<LoggedRun> runs = AllInvocations(text);
    if (runs.empty()) return std::nullopt;
    return runs.back();
}

}  // namespace vexa_update
