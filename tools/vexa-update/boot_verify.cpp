/*
 * Judges files against the records of a checksum list, one file at a time. The list's text is
 * first split into records; a record and its file are then compared by the checksum tool's two
 * words and last by the keyed sample, and the first mismatch settles the verdict and fills the
 * detail text. The tool runs in a child process whose standard output comes back through a pipe,
 * so its output must be drained before the child is waited for.
 */
#include "tools/vexa-update/boot_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "corelib/fd.h"
#include "updater/checksum_verify.h"

namespace vexa_update {

namespace {

constexpr const char *kChecksumTool = "/usr/bin/cksum";

// Splits at any run of white space, so doubled blanks give no empty words and a blank line gives
// an empty vector.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

// A failed exec shows as status 127, not as -1, so a caller has to test for 0 to know that the
// tool did its work.
int RunChecksumTool(const std::string &path, std::string *out) {
    out->clear();
    int pipefd[2];
    // Both ends close themselves at exec. The copy that dup2 makes on standard output does not
    // carry the flag and stays open for the tool.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    vlibc::UniqueFd read_end(pipefd[0]), write_end(pipefd[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::dup2(write_end.get(), STDOUT_FILENO);
        // The path is one argument of its own, so blanks and shell characters in it need no
        // quoting.
        const char *argv[] = {kChecksumTool, "-o", "3", path.c_str(), nullptr};
        ::execv(kChecksumTool, const_cast<char *const *>(argv));
        ::_exit(127);
    }
    // While the parent still holds a write end, read never reports the end of the data, and the
    // loop below would wait forever.
    write_end.reset();
    char buf[512];
    for (ssize_t n; (n = vlibc::ReadRetry(read_end.get(), buf, sizeof buf)) > 0;)
        out->append(buf, static_cast<size_t>(n));
    int status = 0;
    // The wait comes after the reading: a child blocked on a full pipe would never exit.
    if (vlibc::WaitPidRetry(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

const char *FileStateName(FileState state) {
    switch (state) {
        case FileState::kGood:
            return "good";
        case FileState::kChanged:
            return "changed";
        case FileState::kMissing:
            return "missing";
        case FileState::kNotListed:
            return "not listed";
    }
    return "?";
}

// Text that ends without a trailer is accepted too. On failure *out keeps the records read before
// the bad line.
bool ParseChecksumList(const std::string &text, std::vector<ListRecord> *out, std::string *error) {
    out->clear();
    size_t pos = 0;
    for (int number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed still counts; pos then becomes size + 1, which ends the
        // loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::vector<std::string> words = Words(line);
        if (!line.empty() && line[0] == '#') {
            // Both "# Vexacksum 3" and "#Vexacksum 3" pass: the first gives the mark as a word of
            // its own, the second has it cut off.
            if (words.size() >= 2 && (words[0] == "#" ? words[1] : words[0].substr(1)) == "Vexacksum")
                return true;
            *error = "line " + std::to_string(number) + " of the list is a comment, not its trailer";
            return false;
        }
        if (words.size() < 5) {
            *error = "line " + std::to_string(number) + " of the list is not a record";
            return false;
        }
        // Words after the fifth are ignored.
        out->push_back({words[0], words[1], words[2], words[3], words[4], number});
    }
    return true;
}

FileState CheckListedFile(const std::string &path, const ListRecord &record, std::string *detail) {
    detail->clear();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileState::kMissing;
        *detail = std::string("cannot examine: ") + std::strerror(errno);
        return FileState::kChanged;
    }
    // The words the update's check compares with the record's CRC and size: the tool's for
    // a regular file; fixed ones for devices, FIFOs and links, whose data it never reads.
    std::string words_text;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        words_text = "0 0";
    } else if (S_ISLNK(st.st_mode)) {
        // The size of a symbolic link is the length of its target's name, so a link to "zImage"
        // gives "0 6".
        words_text = "0 " + std::to_string(static_cast<long>(st.st_size));
    } else if (RunChecksumTool(path, &words_text) != 0) {
        *detail = std::string("the checksum tool ") + kChecksumTool + " failed";
        return FileState::kChanged;
    }
    const std::vector<std::string> words = Words(words_text.substr(0, words_text.find('\n')));
    // Compared as text, so "07" in the record does not match "7".
    if (words.size() < 2 || words[0] != record.crc || words[1] != record.size) {
        *detail = "checksum " + (words.size() >= 2 ? words[0] + " " + words[1] : std::string("?")) +
                  ", listed " + record.crc + " " + record.size;
        return FileState::kChanged;
    }
    int key = static_cast<int>(std::strtol(record.key.c_str(), nullptr, 10));
    int sum = 0, size = 0;
    // Devices, FIFOs and links get this far as well, so their records need a matching key and sum
    // too.
    if (const int rc = VEXAChecksumSample(path.c_str(), &key, &sum, &size); rc != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", rc);
        *detail = std::string("the sample cannot be taken (") + code + ")";
        return FileState::kChanged;
    }
    // Compared as numbers, unlike the words above, so leading zeros make no difference here.
    if (sum != std::strtol(record.sum.c_str(), nullptr, 10) ||
        size != std::strtoll(record.size.c_str(), nullptr, 10)) {
        *detail = "sample sum " + std::to_string(sum) + ", listed " + record.sum;
        return FileState::kChanged;
    }
    return FileState::kGood;
}

}  // namespace vexa_update
