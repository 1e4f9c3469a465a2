#include "fuzz/fuzz_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/scoped_temp_dir.h"

namespace vos_fuzz {

void Fail(const char *file, int line, const char *what) {
    std::fprintf(stderr, "%s:%d property failed: %s\n", file, line, what);
    std::abort();
}

namespace {

// The writers under test sync every file they write: on a disk that makes a fuzzer a
// hundred times slower than on a memory file system, where a sync costs nothing.
const vos_test::ScopedTempDir &MakeScratch() {
    const char *tmpdir = std::getenv("TMPDIR");
    struct stat st;
    if ((tmpdir == nullptr || *tmpdir == '\0') && ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        (void)::setenv("TMPDIR", "/dev/shm", 1);  // best effort: /tmp serves as well, slower
    static const vos_test::ScopedTempDir dir;     // removed by the exit handlers
    return dir;
}

}  // namespace

const std::string &ScratchDir() {
    static const vos_test::ScopedTempDir &dir = MakeScratch();
    return dir.path();
}

std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

void WriteFile(const std::string &path, std::string_view bytes) {
    if (!vos_test::WriteTextFile(path, std::string(bytes))) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::string ReadFile(const std::string &path) {
    if (!vos_test::PathExists(path)) {
        std::fprintf(stderr, "%s: missing\n", path.c_str());
        std::abort();
    }
    return vos_test::ReadTextFile(path);
}

std::string Input::Line() {
    const size_t nl = text_.find('\n', pos_);
    const size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string line(text_.substr(pos_, end - pos_));
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return line;
}

uint8_t Input::Byte() {
    if (pos_ >= text_.size()) return 0;
    return static_cast<uint8_t>(text_[pos_++]);
}

std::string CString(const std::string &s) { return s.substr(0, s.find('\0')); }

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

}  // namespace vos_fuzz
