// config-kill: kills a loop of configuration-file writers with SIGKILL at random moments
// and counts what each kill left behind.
//
//   config-kill rewrite DIR [--kills N] [--seed S] [--max-delay-ms M]
//   config-kill append  DIR [--kills N] [--seed S] [--max-delay-ms M]
//
// rewrite: DIR gets a 44 KB flat file "flat.conf" (1000 keys) and a sectioned file
//   "sect.conf" (400 sections). A child sets one key of each in a loop
//   (VLIBCFileSetKeyValue, VLIBCFileSetSectionValue), always to a 12-digit value, so every
//   complete version of a file has the same bytes apart from those digits. After each kill
//   the tool counts: targets that are missing or not such a complete version, and files
//   beside them (a left temporary "PATH.XXXXXX"), which it then removes.
// append: DIR gets "data.conf". A child appends in a loop a section of 300 keys
//   (VLIBCFileAddSection, about 12 KB) and a line (VLIBCFileAddLine at the end). After each
//   kill the tool walks the file: it must be the start file, then complete sections and
//   lines in order, then at most a torn prefix of the next one. For a torn section it adds
//   that same section again and counts whether the add completed it, or refused it as
//   already there. The file is made afresh before every kill.
//
// Every kill comes at a uniformly random moment between 0 and M milliseconds after the
// child reported it is ready (defaults: 1000 kills and 100 ms for rewrite, 200 kills and
// 50 ms for append); --seed fixes the sequence of moments. Exit status 0 when every kill
// was counted, 1 when the writer reported a failure or a trial could not run, 2 for a
// usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "corelib/fd.h"
#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "tools/killtest/kill_check.h"

namespace {

using killtest::ReadFile;
using killtest::Strays;
using killtest::WriteFile;

constexpr int kWriterFailed = 3;

struct Options {
    std::string mode;
    std::string dir;
    int kills = 0;
    unsigned seed = 1;
    int max_delay_ms = 0;
};

std::string Digits(long i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%012ld", i % 1000000000000L);
    return buf;
}

// Whether `text` is `base` with any digits in place of the 12 zeros at `at`.
bool IsCompleteVersion(const std::string &text, const std::string &base, size_t at) {
    if (text.size() != base.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit_slot = i >= at && i < at + 12;
        if (digit_slot ? (text[i] < '0' || text[i] > '9') : text[i] != base[i]) return false;
    }
    return true;
}

// Runs `loop` in a child, kills it at a random moment after it said it is ready.
// False when the child could not be started or ended by itself (the writer failed).
template <typename Loop>
bool KillOnce(std::mt19937 &rng, int max_delay_ms, Loop loop) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(ready[0]);
        const char byte = 'r';
        if (vlibc::WriteAll(ready[1], &byte, 1) != 0) ::_exit(2);
        loop();  // returns only when a writer failed
        ::_exit(kWriterFailed);
    }
    ::close(ready[1]);
    char byte;
    const bool started = vlibc::ReadRetry(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (started) {
        std::uniform_int_distribution<long> delay_us(0, static_cast<long>(max_delay_ms) * 1000);
        long us = delay_us(rng);
        while (us >= 1000000) {
            ::sleep(1);
            us -= 1000000;
        }
        vlibc::SleepNsRetry(us * 1000);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    if (vlibc::WaitPidRetry(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status)) {
        std::fprintf(stderr, "config-kill: the writer ended by itself (status %d)\n", WEXITSTATUS(status));
        return false;
    }
    return started && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int RunRewrite(const Options &o) {
    const std::string flat = o.dir + "/flat.conf";
    const std::string sect = o.dir + "/sect.conf";
    std::string flat_text;
    for (int i = 0; i < 1000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "key%04d=%s\n", i,
                      i == 500 ? Digits(0).c_str() : "value-of-a-setting-0123456789ab");
        flat_text += line;
    }
    std::string sect_text;
    for (int s = 0; s < 400; ++s) {
        char block[160];
        std::snprintf(block, sizeof block, "[sec%03d]\nk=%s\npath=/volume1/share%03d\ncomment=a share\n", s,
                      s == 200 ? Digits(0).c_str() : "value", s);
        sect_text += block;
    }
    if (!WriteFile(flat, flat_text) || !WriteFile(sect, sect_text)) {
        std::fprintf(stderr, "config-kill: cannot write the start files in %s\n", o.dir.c_str());
        return 1;
    }
    // One set first, so that the section has the layout every later set gives it.
    bool exists = false;
    if (VLIBCFileSetSectionValue(sect.c_str(), "sec200", "k", Digits(0).c_str(), "%s=%s\n") != 0) return 1;
    const std::string sect_base = ReadFile(sect, &exists);
    const size_t flat_at = flat_text.find(Digits(0));
    const size_t sect_at = sect_base.find(Digits(0));
    std::mt19937 rng(o.seed);
    int kills = 0, with_strays = 0, strays = 0, bad_targets = 0;
    for (int k = 0; k < o.kills; ++k) {
        const bool ok = KillOnce(rng, o.max_delay_ms, [&] {
            for (long i = 1;; ++i) {
                if (VLIBCFileSetKeyValue(flat.c_str(), "key0500", Digits(i).c_str(), nullptr) != 1) return;
                if (VLIBCFileSetSectionValue(sect.c_str(), "sec200", "k", Digits(i).c_str(), "%s=%s\n") != 0)
                    return;
            }
        });
        if (!ok) return 1;
        ++kills;
        const std::string f = ReadFile(flat, &exists);
        bool bad = !exists || !IsCompleteVersion(f, flat_text, flat_at);
        const std::string s = ReadFile(sect, &exists);
        bad = bad || !exists || !IsCompleteVersion(s, sect_base, sect_at);
        if (bad) ++bad_targets;
        const std::vector<std::string> left = Strays(o.dir, {"flat.conf", "sect.conf"});
        if (!left.empty()) ++with_strays;
        strays += static_cast<int>(left.size());
        for (const std::string &name : left)
            (void)::unlink((o.dir + "/" + name).c_str());  // counted; start clean
        if (bad) {                                         // start the next kill from complete files again
            if (!WriteFile(flat, flat_text) || !WriteFile(sect, sect_base)) return 1;
        }
    }
    std::printf(
        "rewrite %s: kills %d, kills leaving a temporary file %d (files %d), missing or partial targets %d\n",
        o.dir.c_str(), kills, with_strays, strays, bad_targets);
    return 0;
}

// The text VLIBCFileAddSection appends for `name` (after its line feed, if any).
std::string SectionText(const char *name, const VLIBSzHash *hash) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = ::open_memstream(&buf, &len);
    if (!mem) return {};
    (void)VLIBCSzHash2File(mem, name, hash, nullptr);  // into memory: cannot fail short of memory
    std::fclose(mem);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

enum class Walk { kClean, kTornSection, kTornLine, kCorrupt };

// Walks `text` as `start`, then section 0, line 0, section 1, line 1, ...; on a torn end,
// `*torn` is the number of the torn element.
Walk WalkAppends(const std::string &text, const std::string &start, const VLIBSzHash *hash, long *torn) {
    if (text.compare(0, start.size(), start) != 0) return Walk::kCorrupt;
    size_t at = start.size();
    for (long i = 0;; ++i) {
        for (int part = 0; part < 2; ++part) {
            if (at == text.size()) return Walk::kClean;
            const std::string name = "add" + std::to_string(i);
            const std::string want = part == 0
                                         ? SectionText(name.c_str(), hash)
                                         : "line" + std::to_string(i) + "=" + std::string(100, 'x') + "\n";
            const std::string_view rest = std::string_view(text).substr(at);
            if (rest.starts_with(want)) {
                at += want.size();
                continue;
            }
            *torn = i;
            if (!std::string_view(want).starts_with(rest)) return Walk::kCorrupt;
            return part == 0 ? Walk::kTornSection : Walk::kTornLine;
        }
    }
}

int RunAppend(const Options &o) {
    const std::string path = o.dir + "/data.conf";
    const std::string start = "[base]\nx=1\n";
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    for (int i = 0; hash && i < 300; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "key%03d", i);
        if (VLIBCSzHashSetValue(&hash, key, "a-value-of-thirty-characters-") < 0) hash = nullptr;
    }
    if (!hash) return 1;
    std::mt19937 rng(o.seed);
    int kills = 0, clean = 0, torn_sections = 0, torn_lines = 0, corrupt = 0, mended = 0, refused = 0;
    for (int k = 0; k < o.kills; ++k) {
        if (!WriteFile(path, start)) return 1;
        const bool ok = KillOnce(rng, o.max_delay_ms, [&] {
            for (long i = 0;; ++i) {
                const std::string name = "add" + std::to_string(i);
                const std::string line = "line" + std::to_string(i) + "=" + std::string(100, 'x');
                if (VLIBCFileAddSection(path.c_str(), name.c_str(), hash, nullptr) != 1) return;
                if (VLIBCFileAddLine(path.c_str(), nullptr, line.c_str(), kFileLineAfter) != 1) return;
            }
        });
        if (!ok) return 1;
        ++kills;
        bool exists = false;
        long torn = -1;
        switch (WalkAppends(ReadFile(path, &exists), start, hash, &torn)) {
            case Walk::kClean:
                ++clean;
                break;
            case Walk::kCorrupt:
                ++corrupt;
                break;
            case Walk::kTornLine:
                ++torn_lines;
                break;
            case Walk::kTornSection: {
                ++torn_sections;
                const std::string name = "add" + std::to_string(torn);
                const int r = VLIBCFileAddSection(path.c_str(), name.c_str(), hash, nullptr);
                long again = -1;
                if (r == 1 && WalkAppends(ReadFile(path, &exists), start, hash, &again) == Walk::kClean)
                    ++mended;
                else if (r == 0)
                    ++refused;
                break;
            }
        }
    }
    VLIBCSzHashFree(hash);
    std::printf(
        "append %s: kills %d, clean %d, torn sections %d (completed by a second add %d, refused as existing "
        "%d),"
        " torn lines %d, corrupt %d\n",
        o.dir.c_str(), kills, clean, torn_sections, mended, refused, torn_lines, corrupt);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: config-kill rewrite|append DIR [--kills N] [--seed S] [--max-delay-ms M]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return Usage();
    Options o;
    o.mode = argv[1];
    o.dir = argv[2];
    if (o.mode != "rewrite" && o.mode != "append") return Usage();
    o.kills = o.mode == "rewrite" ? 1000 : 200;
    o.max_delay_ms = o.mode == "rewrite" ? 100 : 50;
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string opt = argv[i];
        char *end = nullptr;
        const long v = std::strtol(argv[i + 1], &end, 10);
        if (*end != '\0' || v < 0) return Usage();
        if (opt == "--kills")
            o.kills = static_cast<int>(v);
        else if (opt == "--seed")
            o.seed = static_cast<unsigned>(v);
        else if (opt == "--max-delay-ms")
            o.max_delay_ms = static_cast<int>(v);
        else
            return Usage();
    }
    struct stat st;
    if (::stat(o.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "config-kill: %s is not a directory\n", o.dir.c_str());
        return 2;
    }
    return o.mode == "rewrite" ? RunRewrite(o) : RunAppend(o);
}
