// Cost of reading and setting one key of a 300-line settings file, and how much of a set
// is the sync to disk.
//
// A set rewrites the whole file into a new temporary file, syncs it, renames it over the
// old one and syncs the directory. BM_FsyncOfNewCopy times only the fsync of a freshly
// written temporary file of the same size in the same directory, BM_DirFsyncAfterRename
// only the directory sync after such a rename: together they are the syncs a set
// performs; the rest of a set's time is reading, writing and renaming. The last benchmark,
// BM_SetKeyValueSyncsSkipped, runs the same set with both syncs turned into no-ops.
//
// The files live in a directory under $BENCH_DIR (default /var/tmp), which should be on the
// appliance's real file system: on tmpfs a sync costs nothing.
#include <fcntl.h>
#include <ftw.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corelib/fd.h"
#include "corelib/file_kv.h"

namespace {

constexpr int kLines = 300;

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return ::remove(path); }

// A directory with a 300-line settings file "settings.conf": key0="value0" ... key299.
class SettingsDir {
public:
    SettingsDir() {
        const char *base = std::getenv("BENCH_DIR");
        std::string tmpl = std::string(base && *base ? base : "/var/tmp") + "/cfgbench.XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir_ = tmpl;
        for (int i = 0; i < kLines; ++i)
            content_ += "key" + std::to_string(i) + "=\"value" + std::to_string(i) + "\"\n";
        Reset();
    }
    ~SettingsDir() { (void)::nftw(dir_.c_str(), RemoveEntry, 8, FTW_DEPTH | FTW_PHYS); }

    void Reset() const {
        FILE *f = std::fopen(path().c_str(), "we");
        if (!f || std::fputs(content_.c_str(), f) < 0 || std::fclose(f) != 0) std::abort();
    }
    std::string path() const { return dir_ + "/settings.conf"; }
    const std::string &dir() const { return dir_; }
    const std::string &content() const { return content_; }

private:
    std::string dir_;
    std::string content_;
};

// Reads the key on line `state.range(0)` (0-based).
void BM_GetKeyValue(benchmark::State &state) {
    SettingsDir settings;
    const std::string path = settings.path();
    const std::string key = "key" + std::to_string(state.range(0));
    char buf[64];
    for (auto _ : state) {
        const int r = VLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf, sizeof buf, 0);
        if (r <= 0) state.SkipWithError("key not read");
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetKeyValue)->Arg(0)->Arg(150)->Arg(299);

// Sets the key on line 150 to alternating values, so every call changes the file.
void BM_SetKeyValue(benchmark::State &state) {
    SettingsDir settings;
    const std::string path = settings.path();
    const char *values[] = {"on", "off"};
    int n = 0;
    for (auto _ : state) {
        if (VLIBCFileSetKeyValue(path.c_str(), "key150", values[n++ & 1], nullptr) != 1)
            state.SkipWithError("set failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetKeyValue)->UseRealTime();

// The fsync a set performs, alone: a new "settings.conf.XXXXXX" with the same content is
// written (not timed), synced (timed) and removed (not timed).
void BM_FsyncOfNewCopy(benchmark::State &state) {
    SettingsDir settings;
    const std::string &content = settings.content();
    for (auto _ : state) {
        std::string tmpl = settings.path() + ".XXXXXX";
        vlibc::UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (!fd || vlibc::WriteAll(fd.get(), content.data(), content.size()) != 0) {
            state.SkipWithError("cannot write the copy");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const int r = ::fsync(fd.get());
        const auto stop = std::chrono::steady_clock::now();
        if (r != 0) state.SkipWithError("fsync failed");
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        (void)fd.reset();
        (void)::unlink(tmpl.c_str());  // a leftover is removed with the directory anyway
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FsyncOfNewCopy)->UseManualTime();

// The other sync of a set, alone: after a synced copy was renamed over "settings.conf"
// (not timed), the fsync of the directory (timed).
void BM_DirFsyncAfterRename(benchmark::State &state) {
    SettingsDir settings;
    const std::string &content = settings.content();
    vlibc::UniqueFd dir(::open(settings.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (auto _ : state) {
        std::string tmpl = settings.path() + ".XXXXXX";
        vlibc::UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
        if (!dir || !fd || vlibc::WriteAll(fd.get(), content.data(), content.size()) != 0 ||
            ::fsync(fd.get()) != 0 || std::rename(tmpl.c_str(), settings.path().c_str()) != 0) {
            state.SkipWithError("cannot replace the file");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const int r = ::fsync(dir.get());
        const auto stop = std::chrono::steady_clock::now();
        if (r != 0) state.SkipWithError("fsync failed");
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirFsyncAfterRename)->UseManualTime();

// Skips every fsync and fdatasync of this process from now on: they return 0 without
// syncing (a seccomp filter answering "errno 0"). Irreversible, so used only by the last
// benchmark.
bool SkipSyncsFromNowOn() {
    const sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fprog{static_cast<unsigned short>(sizeof prog / sizeof prog[0]),
                     const_cast<sock_filter *>(prog)};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// BM_SetKeyValue again, the very same code, with its two syncs skipped. The difference to
// BM_SetKeyValue is what the syncs cost.
void BM_SetKeyValueSyncsSkipped(benchmark::State &state) {
    if (!SkipSyncsFromNowOn()) {
        state.SkipWithError("cannot install the seccomp filter");
        return;
    }
    BM_SetKeyValue(state);
}
BENCHMARK(BM_SetKeyValueSyncsSkipped)->UseRealTime();  // registered last on purpose

}  // namespace

BENCHMARK_MAIN();
