// How the migrations that walk many entries and the scheduler's list grow with the size
// of their files, inside one virtual appliance (the actions use the appliance's fixed
// paths), against the cost of reading the same files once.
//
// Rows (each run on a fresh set of files, for N = 10 and 100 by default):
//   backup jobs     N local backup jobs, each with its line in /etc/crontab; each becomes
//                   a scheduler task (MigrateBackupSchedules)
//   disk tests      N disk self-test schedules in smarttasks.info and N smartctl lines in
//                   the crontab (MigrateSmartTasks)
//   power-offs      N power-off lines in the crontab become feasibility checks
//                   (UpdatePoweroffTask)
//   recycle bins    N shares, the old global recycle-bin switch on (UpdateRecycleBinConf)
//   task list       N tasks in the store, listed (the list operation of "vexa-sched list")
//
// For each row and N the action runs in a child inside the appliance, which first reads
// every input file once (open, read to the end, close) and times that, then times the
// action, both with the monotonic clock (wall) and the process's processor-time clock
// (cpu). Then it times one whole-file rewrite (temporary file, sync, rename) of each file
// the action must rewrite at its final size; the rewrite floor printed is that time times
// the number of rewrites the action is required to make (per job or line: a store change
// rewrites the work copy, the persistent copy and the store, and the crontab follows
// it; the files grow as the action goes, so the growing ones count half their final
// size), which is what an action that keeps to the whole-file discipline cannot avoid.
//
// Usage (as root; after a build):
//   build/release/bench/migration_scale [--max N] [--repeat R] [ROW...]
//     --max N      largest N (10, 100, 1000 or 10000; default 100)
//     --repeat R   runs per row and N; the median is printed (default 3)
//     ROW          backup, disktest, poweroff, recycle, list (default: all)
// Prints per row and N: the wall and processor times of the action and of the read, their
// ratios, and the rewrite floor. Not a test: nothing is judged.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corelib/file_rewrite_lines.h"
#include "sched/backends/vexaschedule.h"
#include "sched/sched_task.h"
#include "tests/support/updater_appliance.h"
#include "updater/migration/backup_schedule_migration.h"
#include "updater/migration/disk_test_crontab_migration.h"
#include "updater/migration/file_sharing_migration.h"

namespace {

constexpr const char *kCrontab = "/etc/crontab";
constexpr const char *kStore = "/tmp/scheduled_tasks";
constexpr const char *kStoreCopy = "/usr/vexa/etc/scheduled_tasks";
constexpr const char *kCrontabHead =
    "SHELL=/bin/sh\n17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";

double Now(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reads a file to its end; the number of bytes.
long ReadWhole(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[65536];
    long total = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += n;
    ::close(fd);
    return total;
}

// One whole-file rewrite of `path` that keeps every line; its wall time.
double RewriteOnce(const char *path) {
    const double t0 = Now(CLOCK_MONOTONIC);
    (void)vlibc::RewriteLines(path, vlibc::LineRule{});
    return Now(CLOCK_MONOTONIC) - t0;
}

std::string StoreSection(int id) {
    const std::string n = std::to_string(id);
    return "[" + n + "]\nid=" + n + "\nname=Task " + n +
           "\nrun hour=1\nrun min=0\napp=\napp name=\naction=\ncmd=dHJ1ZQ==\nstate=enabled\ntype=daily\n";
}

struct Files {
    std::vector<std::pair<std::string, std::string>> write;  // path, contents
    std::vector<std::string> read;                           // the inputs read once
};

// A rewrite the action must make: `count` rewrites of `path`, each of `share` of its final size.
struct Rewrite {
    const char *path;
    double count;
};

struct Row {
    const char *name;
    Files (*files)(int n);
    int (*action)();
    std::vector<Rewrite> (*floor)(int n);
};

Files BackupFiles(int n) {
    Files f;
    std::string conf, crontab = kCrontabHead;
    for (int i = 0; i < n; ++i) {
        const std::string job = "job" + std::to_string(i);
        conf += "[" + job + "]\n\tbkp_folders=\"/music\"\n\tdest=\"usb1\"\n";
        crontab +=
            std::to_string(i % 60) + "\t3\t*\t*\t1,3\troot\t/usr/vexa/bin/vexalocalbkp -a \"" + job + "\"\n";
    }
    f.write = {{"/etc/vexalocalbkp.conf", conf}, {kCrontab, crontab}};
    f.read = {"/etc/vexalocalbkp.conf", kCrontab};
    return f;
}

std::vector<Rewrite> StoreAndCrontabFloor(int n) {
    // Per new task: the store's work copy, persistent copy and store (growing: half), the
    // crontab sync and the removal of the old line.
    return {{kStore, 1.5 * n}, {kStoreCopy, 0}, {kCrontab, 2.0 * n}};
}

std::vector<Rewrite> BackupFloor(int n) {
    std::vector<Rewrite> r = StoreAndCrontabFloor(n);
    r.push_back({"/etc/vexalocalbkp.conf", 1.0 * n});  // the job's schedule id
    return r;
}

Files DiskTestFiles(int n) {
    Files f;
    std::string tests, crontab = kCrontabHead;
    for (int i = 0; i < n; ++i) {
        tests += "sd" + std::to_string(i) + "\tquick\t7f\t" + std::to_string(i % 24) + ":15\n";
        crontab += "15\t" + std::to_string(i % 24) +
                   "\t*\t*\t*\troot\t/usr/vexa/bin/smartctl -t short /dev/sd" + std::to_string(i) + "\n";
    }
    f.write = {{"/usr/vexa/etc/smarttasks.info", tests}, {kCrontab, crontab}};
    f.read = {"/usr/vexa/etc/smarttasks.info", kCrontab};
    return f;
}

std::vector<Rewrite> DiskTestFloor(int n) {
    // Per task: store (three copies, growing) and crontab sync; the old lines go at once.
    return {{kStore, 1.5 * n}, {kCrontab, 1.0 * n + 1}};
}

Files PoweroffFiles(int n) {
    Files f;
    std::string crontab = kCrontabHead;
    for (int i = 0; i < n; ++i)
        crontab +=
            std::to_string(i % 60) + "\t" + std::to_string(i % 24) + "\t*\t*\t1,2\troot\t/sbin/poweroff\n";
    f.write = {{kCrontab, crontab}};
    f.read = {kCrontab};
    return f;
}

std::vector<Rewrite> OneCrontabRewrite(int) { return {{kCrontab, 1}}; }

Files RecycleFiles(int n) {
    Files f;
    std::string db;
    for (int i = 0; i < n; ++i) {
        const std::string s = "share" + std::to_string(i);
        db += "[" + s + "]\npath=/volume1/" + s + "\ncomment=" + s + "\nbrowsable=yes\n";
    }
    f.write = {{"/usr/vexa/etc/share.conf", db},
               {"/etc/vexainfo.conf", "cifs_recycle_bin_enabled=\"yes\"\n"}};
    f.read = {"/usr/vexa/etc/share.conf", "/etc/vexainfo.conf"};
    return f;
}

std::vector<Rewrite> RecycleFloor(int) {
    return {{"/usr/vexa/etc/share.conf", 1}, {"/etc/vexainfo.conf", 2}};  // the home switch and the old key
}

Files ListFiles(int n) {
    Files f;
    std::string store;
    for (int i = 1; i <= n; ++i) store += StoreSection(i);
    f.write = {{kStore, store}};
    f.read = {kStore};
    return f;
}

int ListAction() {
    VEXA_SCHED_TASK *list = nullptr;
    const int count = VEXASchedVexaScheduleList(&list, nullptr);
    VEXASchedTaskListFree(&list);
    return count < 0 ? -1 : 0;
}

std::vector<Rewrite> NoRewrite(int) { return {}; }

int MigrateBackups() {
    (void)MigrateBackupSchedules();  // reports failure by design; the files tell what happened
    return 0;
}

const Row kRows[] = {
    {"backup", BackupFiles, MigrateBackups, BackupFloor},
    {"disktest", DiskTestFiles, MigrateSmartTasks, DiskTestFloor},
    {"poweroff", PoweroffFiles, UpdatePoweroffTask, OneCrontabRewrite},
    {"recycle", RecycleFiles, UpdateRecycleBinConf, RecycleFloor},
    {"list", ListFiles, ListAction, NoRewrite},
};

struct Sample {
    double read_wall = 0, read_cpu = 0, run_wall = 0, run_cpu = 0, floor = 0;
};

bool RunOnce(appliance::Appliance &app, const Row &row, int n, Sample *out) {
    const Files files = row.files(n);
    // A fresh start: no tasks, the files of the row.
    for (const char *path : {kStore, kStoreCopy}) (void)::unlink(app.HostPath(path).c_str());
    if (!app.WriteFile(kCrontab, kCrontabHead)) return false;
    for (const auto &[path, text] : files.write)
        if (!app.WriteFile(path, text)) return false;
    const std::vector<Rewrite> rewrites = row.floor(n);
    const appliance::RunResult r = app.RunFunction([&] {
        double w0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        for (const std::string &p : files.read) (void)ReadWhole(p.c_str());
        const double read_wall = Now(CLOCK_MONOTONIC) - w0, read_cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
        w0 = Now(CLOCK_MONOTONIC);
        c0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        const int result = row.action();
        const double run_wall = Now(CLOCK_MONOTONIC) - w0, run_cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - c0;
        double floor = 0;
        for (const Rewrite &rw : rewrites)
            if (rw.count > 0) floor += rw.count * RewriteOnce(rw.path);
        std::printf("%d %.6f %.6f %.6f %.6f %.6f", result, read_wall, read_cpu, run_wall, run_cpu, floor);
        return 0;
    });
    app.ClearCaptures();
    int result = 0;
    if (!r.ok() || std::sscanf(r.out.c_str(), "%d %lf %lf %lf %lf %lf", &result, &out->read_wall,
                               &out->read_cpu, &out->run_wall, &out->run_cpu, &out->floor) != 6) {
        std::fprintf(stderr, "migration_scale: %s N=%d: %s\n", row.name, n, r.Describe().c_str());
        return false;
    }
    if (result != 0)
        std::fprintf(stderr, "migration_scale: %s N=%d: the action returned %d\n", row.name, n, result);
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Usage() {
    std::fprintf(stderr,
                 "usage: migration_scale [--max 10|100|1000|10000] [--repeat R] [ROW...]\n"
                 "rows: backup disktest poweroff recycle list\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int max_n = 100, repeat = 3;
    std::vector<const Row *> rows;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--max" && i + 1 < argc) {
            max_n = std::atoi(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else {
            const Row *found = nullptr;
            for (const Row &r : kRows)
                if (arg == r.name) found = &r;
            if (!found) return Usage();
            rows.push_back(found);
        }
    }
    if (max_n < 10 || repeat < 1) return Usage();
    if (rows.empty())
        for (const Row &r : kRows) rows.push_back(&r);

    const std::string why = appliance::MissingPrivilege();
    if (!why.empty()) {
        std::fprintf(stderr, "migration_scale: %s\n", why.c_str());
        return 1;
    }
    std::string error;
    appliance::Description desc = updater_e2e::ApplianceDescription();
    for (const char *keep : {"/usr/vexa/etc/.keep", "/usr/vexa/bin/.keep", "/var/run/.keep"})
        desc.files.push_back(appliance::File(keep, ""));
    std::unique_ptr<appliance::Appliance> app = appliance::Appliance::Create(desc, &error);
    if (!app) {
        std::fprintf(stderr, "migration_scale: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-9s %6s  %10s %10s  %10s %10s  %7s %7s  %10s\n", "row", "N", "run wall", "run cpu",
                "read wall", "read cpu", "x wall", "x cpu", "floor");
    for (const Row *row : rows) {
        for (int n = 10; n <= max_n; n *= 10) {
            std::vector<double> rw, rc, aw, ac, fl;
            for (int k = 0; k < repeat; ++k) {
                Sample s;
                if (!RunOnce(*app, *row, n, &s)) return 1;
                rw.push_back(s.read_wall);
                rc.push_back(s.read_cpu);
                aw.push_back(s.run_wall);
                ac.push_back(s.run_cpu);
                fl.push_back(s.floor);
            }
            const double read_wall = Median(rw), read_cpu = Median(rc), run_wall = Median(aw),
                         run_cpu = Median(ac);
            std::printf("%-9s %6d  %9.4fs %9.4fs  %9.5fs %9.5fs  %7.0f %7.0f  %9.4fs\n", row->name, n,
                        run_wall, run_cpu, read_wall, read_cpu, run_wall / read_wall,
                        run_cpu / std::max(read_cpu, 1e-6), Median(fl));
            std::fflush(stdout);
        }
    }
    return 0;
}
