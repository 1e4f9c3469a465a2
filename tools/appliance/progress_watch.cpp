/*
 * Follows an update run through the small progress file its writer keeps rewriting. Each poll
 * opens the file afresh, reads it under a shared lock, parses one record and redraws the terminal
 * line only if the record differs from the last one kept. That kept record is the watcher's only
 * changing state, and the closing report is drawn from it after one more poll.
 */
#include "tools/appliance/progress_watch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "corelib/fd.h"
#include "updater/update_report.h"

namespace appliance {

namespace {

const char *StageName(char letter) {
    switch (letter) {
        case 'A':
            return "checking the patch";
        case 'P':
            return "boot partition";
        case 'C':
            return "staging the system";
        case 'R':
            return "result";
        default:
            return "";
    }
}

}  // namespace

std::optional<ProgressRecord> ParseProgressRecord(std::string_view text) {
    if (text.size() < 4 || text[1] != ':') return std::nullopt;
    char letter = text[0];
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    size_t end = text.find(':', 2);
    if (end == std::string_view::npos) return std::nullopt;
    // strtol needs a terminated string, which a string_view does not promise, hence the copy.
    std::string number(text.substr(2, end - 2));
    if (number.empty()) return std::nullopt;
    char *stop = nullptr;
    errno = 0;
    long v = std::strtol(number.c_str(), &stop, 10);
    // Trailing characters such as "40x" are refused. The range limit also lets the value be cast
    // to int and later negated without overflow.
    if (*stop != '\0' || errno != 0 || v < -1000 || v > 1000) return std::nullopt;
    return ProgressRecord{letter, static_cast<int>(v)};
}

// A zero ends the run only under R: "A:0:" is a stage just starting, while "C:-26:" is final under
// any letter.
bool IsFinalRecord(const ProgressRecord &r) { return r.value < 0 || (r.letter == 'R' && r.value == 0); }

int ResultCode(const ProgressRecord &r) { return r.value < 0 ? -r.value : 0; }

const char *MessageKey(int code) {
    // The front end and the updater share one table of keys.
    return UpdateResultMessageKey(code);
}

ProgressRead ReadProgressFile(const std::string &path, ProgressRecord *record, int retries) {
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ProgressRead::kMissing : ProgressRead::kUnreadable;
    int attempt = 0;
    while (flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        // An interrupted call uses up a retry just like a held lock. With 20 retries the 21st
        // failure gives kBusy, after about 20 ms of sleeping.
        if ((errno != EWOULDBLOCK && errno != EINTR) || attempt++ >= retries) return ProgressRead::kBusy;
        usleep(1000);
    }
    char buf[64];
    ssize_t n = pread(fd.get(), buf, sizeof buf, 0);
    (void)flock(fd.get(), LOCK_UN);  // closing releases it as well
    // An empty file counts as unreadable, not as missing.
    if (n <= 0) return ProgressRead::kUnreadable;
    auto parsed = ParseProgressRecord(std::string_view(buf, static_cast<size_t>(n)));
    if (!parsed) return ProgressRead::kUnreadable;
    *record = *parsed;
    return ProgressRead::kOk;
}

std::string RenderProgress(const ProgressRecord &r, int bar_width) {
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) for
    // operator+ chains that insert in front of a temporary string.
    std::string line = "[";
    line += r.letter;
    line += "] ";
    if (r.value < 0) {
        const char *key = MessageKey(-r.value);
        line += "failed with code ";
        line += std::to_string(-r.value);
        line += " (";
        line += key ? key : "unknown code";
        line += ')';
        return line;
    }
    // Capping at 100 keeps the count of dashes below from going negative, which would turn into a
    // huge size_t.
    const int pct = r.value > 100 ? 100 : r.value;
    // Rounds down: 45 percent of a 30-wide bar gives 13 hashes and 17 dashes.
    const int filled = pct * bar_width / 100;
    line += '[';
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(bar_width - filled), '-');
    line += "] ";
    char num[16];
    snprintf(num, sizeof num, "%3d%%", pct);
    line += num;
    line += "  ";
    line += StageName(r.letter);
    return line;
}

bool ProgressWatcher::Poll() {
    ProgressRecord r;
    // A failed read leaves the kept record alone, so a run already seen to end still reports true
    // after its file has gone.
    if (ReadProgressFile(path_, &r) != ProgressRead::kOk) return last_ && IsFinalRecord(*last_);
    if (!last_ || !(*last_ == r)) {
        last_ = r;
        std::string line = RenderProgress(r);
        // The carriage return redraws in place, and padding to 72 columns wipes the rest of a
        // longer earlier line.
        fprintf(out_, "\r%-72s", line.c_str());
        fflush(out_);
    }
    return IsFinalRecord(r);
}

// Polls first to catch a record written since the caller's last poll. Result codes are never
// negative, so -1 cannot be mistaken for one.
int ProgressWatcher::Finish() {
    (void)Poll();
    if (!last_) {
        fprintf(out_, "\nno result in %s: the program wrote no progress record\n", shown_as_.c_str());
        fflush(out_);
        return -1;
    }
    if (!IsFinalRecord(*last_)) {
        fprintf(out_, "\nno result in %s: the last record is %c %d, not a final one\n", shown_as_.c_str(),
                last_->letter, last_->value);
        fflush(out_);
        return -1;
    }
    int code = ResultCode(*last_);
    fprintf(out_, "\nresult %d: %s\n", code, MessageKey(code) ? MessageKey(code) : "unknown code");
    fflush(out_);
    return code;
}

}  // namespace appliance
