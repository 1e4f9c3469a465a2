// kill-writer: performs one write of one writer, for syscall-kill to kill at each of its
// system calls. It runs inside a virtual appliance (the task store, the crontab and the
// progress file have fixed paths there), in the state syscall-kill prepared.
//
//   kill-writer TARGET     (TARGET: one of the names in syscall_step.cpp)
//
// Everything the write needs (hashes, records) is built first; then the program looks up
// the path kBeginMark, which never exists: every system call after that lookup belongs to
// the write. Exit status 0 when the writer reported success, 1 when it failed, 2 for an
// unknown target.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "platform/conf_file.h"
#include "platform/power_schedule.h"
#include "platform/schedule.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_store_write.h"
#include "sched/sched_task.h"
#include "tools/killtest/syscall_targets.h"
#include "updater/update_report.h"

namespace {

using killtest::kBeginMark;

void Begin() { (void)::access(kBeginMark, F_OK); }  // only seen in the trace; never exists

// A hash freed on every way out.
struct Hash {
    VLIBSzHash *h = nullptr;
    Hash(std::initializer_list<std::pair<const char *, const char *>> pairs) : h(VLIBCSzHashAlloc(0)) {
        for (const auto &[k, v] : pairs)
            if (h && VLIBCSzHashSetValue(&h, k, v) < 0) {
                VLIBCSzHashFree(h);
                h = nullptr;
            }
    }
    ~Hash() { VLIBCSzHashFree(h); }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
};

// A task record freed on every way out.
struct Task {
    VEXA_SCHED_TASK *t = VEXASchedTaskAlloc();
    ~Task() { (void)VEXASchedTaskFree(t); }
    Task() = default;
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
};

VEXASCHEDULE Schedule(const char *command, int hour) {
    VEXASCHEDULE s{};
    s.weekdays = 127;
    s.first_hour = hour;
    s.last_hour = hour;
    s.minute = 15;
    std::snprintf(s.command, sizeof s.command, "%s", command);
    return s;
}

int Run(const std::string &target) {
    using namespace killtest;
    if (target == "flat-set") {
        Begin();
        return VLIBCFileSetKeyValue(kFlatPath, "key05", "a-new-value", nullptr) == 1 ? 0 : 1;
    }
    if (target == "flat-keys") {
        Hash set({{"key03", "third"}, {"added", "yes"}});
        Hash remove({{"key07", ""}});
        if (!set.h || !remove.h) return 1;
        Begin();
        return VLIBCFileSetKeys(kFlatPath, set.h, remove.h, nullptr) >= 0 ? 0 : 1;
    }
    if (target == "flat-remove") {
        Begin();
        return VLIBCFileRemoveKey(kFlatPath, "key05") >= 0 ? 0 : 1;  // 0: already gone
    }
    if (target == "section-set") {
        Hash h({{"path", "/volume2/share2"}, {"comment", "moved"}});
        if (!h.h) return 1;
        Begin();
        return VLIBCFileSetSection(kSectionPath, "share2", nullptr, h.h, nullptr) == 1 ? 0 : 1;
    }
    if (target == "section-value") {
        Begin();
        return VLIBCFileSetSectionValue(kSectionPath, "share2", "browseable", "no", "%s=%s\n") == 0 ? 0 : 1;
    }
    if (target == "section-remove") {
        Begin();
        return VLIBCFileRemoveSection(kSectionPath, "share2") >= 0 ? 0 : 1;  // 0: already gone
    }
    if (target == "section-add") {
        Hash h({{"path", "/volume1/share9"}, {"comment", "added"}});
        if (!h.h) return 1;
        Begin();
        return VLIBCFileAddSection(kSectionPath, "share9", h.h, nullptr) >= 0 ? 0 : 1;  // 0: already there
    }
    if (target == "line-set") {
        Begin();
        return VLIBCFileSetLine(kLinePath, "server ", "server 10.0.0.1 prefer", 0) == 1 ? 0 : 1;
    }
    if (target == "line-add") {
        Begin();
        return VLIBCFileAddLine(kLinePath, nullptr, "restrict default nomodify", kFileLineAfter) == 1 ? 0 : 1;
    }
    if (target == "replace-text") {
        Begin();
        return vexa::ReplaceFileText(kReplacePath, kReplaceNewText) == 0 ? 0 : 1;
    }
    if (target == "replace-contents") {
        vlibc::FileRewrite rw;
        Begin();
        return vlibc::ReplaceFileContents(kReplacePath, kReplaceNewText, &rw) == 0 ? 0 : 1;
    }
    if (target == "power-sched") {
        const VEXA_POWER_SCHED_ENTRY off[] = {{1, 62, 23, 30}, {1, 65, 1, 0}};
        Begin();
        return VEXAAutoPowerConfSet(1, 2, off) == 3 ? 0 : 1;
    }
    if (target == "task-create" || target == "task-edit") {
        Task task;
        VEXA_SCHED_TASK *t = task.t;
        if (!t) return 1;
        if (target == "task-edit") {
            if (VEXASchedTaskLoad(2, t) != 0) return 1;
            (void)VEXASchedTaskSetRunHour(t, 5);
        } else {
            (void)VEXASchedTaskSetName(t, "Nightly copy");
            (void)VEXASchedTaskSetCmd(t, "/usr/bin/true");
            (void)VEXASchedTaskSetApp(t, "VEXA.WUI.Backup");
            (void)VEXASchedTaskSetState(t, 1);
            (void)VEXASchedTaskSetRunHour(t, 2);
            (void)VEXASchedTaskSetRunMin(t, 30);
        }
        Begin();
        return VEXASchedTaskSave(t) == 0 ? 0 : 1;
    }
    if (target == "task-remove") {
        Begin();
        return VEXASchedStoreWrite(2, nullptr) >= 0 ? 0 : 1;  // 0: already gone
    }
    if (target == "schedule-set" || target == "schedule-new") {
        const VEXASCHEDULE s =
            Schedule(target == "schedule-set" ? "/usr/vexa/bin/vexa_smartctl" : "/usr/bin/new-job", 4);
        Begin();
        return VEXAScheduleSet(&s, 0) == 0 ? 0 : 1;
    }
    if (target == "schedule-remove") {
        Begin();
        return VEXAScheduleRemove("/usr/vexa/bin/vexa_smartctl") == 0 ? 0 : 1;
    }
    if (target == "progress" || target == "progress-first") {
        Begin();
        WriteProgress('P', 40);  // best effort by design: success shows in the file only
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kill-writer TARGET\n");
        return 2;
    }
    const int r = Run(argv[1]);
    if (r == 2) std::fprintf(stderr, "kill-writer: unknown target %s\n", argv[1]);
    return r;
}
