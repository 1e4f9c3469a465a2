// The front end's view of an update run: reading /tmp/update.progress as the web front
// end does (shared lock, bounded retries), drawing a one-line progress bar, and naming
// the result code with its message key.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace appliance {

struct ProgressRecord {
    char letter = 0;  // 'A' analysis, 'P' boot partition, 'C' staging, 'R' result
    int value = 0;    // percent while running; minus the result code after a failure
    bool operator==(const ProgressRecord &) const = default;
};

// "P:40:      " -> {'P', 40}; "A:0:        " (left over bytes after the filler) -> {'A', 0};
// "C:-26:      " -> {'C', -26}. Anything without a letter, ':' and a number up to the
// second ':' gives nullopt.
std::optional<ProgressRecord> ParseProgressRecord(std::string_view text);

// True for a record that ends a run: a negative value, or letter R with value 0.
bool IsFinalRecord(const ProgressRecord &record);
// The result code a final record carries (0 for success).
int ResultCode(const ProgressRecord &record);

// The message key the front end shows for a result code 0-50 ("upgrade_success",
// "error_bootmedia_space" ...); nullptr outside 0-50.
const char *MessageKey(int code);

enum class ProgressRead { kOk, kMissing, kBusy, kUnreadable };
// Opens the file read-only and takes a shared flock with LOCK_NB, retrying up to
// `retries` times 1 ms apart while the writer holds it; reads and parses the record.
ProgressRead ReadProgressFile(const std::string &path, ProgressRecord *record, int retries = 20);

// "[P] [############------------------]  40%" for a running stage;
// "[C] failed with code 26 (error_patch)" for a failed run.
std::string RenderProgress(const ProgressRecord &record, int bar_width = 30);

// Polls a progress file and redraws one terminal line as it changes. `shown_as` names
// the file in messages (the path inside the appliance, where `path` is the host's way to
// it); empty: `path` itself.
class ProgressWatcher {
public:
    ProgressWatcher(std::string path, FILE *out, std::string shown_as = {})
        : path_(std::move(path)), shown_as_(shown_as.empty() ? path_ : std::move(shown_as)), out_(out) {}
    // Reads the file once; redraws when the record changed. True once a final record
    // has been seen.
    bool Poll();
    // Whether a record has been read yet.
    bool Seen() const { return last_.has_value(); }
    // Reads once more and prints "result N: key", or "no result in <shown_as>" with
    // what was seen instead. Returns the result code, or -1 when the file holds no final
    // record.
    int Finish();

private:
    std::string path_;
    std::string shown_as_;
    FILE *out_;
    std::optional<ProgressRecord> last_;
};

}  // namespace appliance
