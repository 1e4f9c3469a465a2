// Task store sections: every section of any store text is read as the scheduler's backend
// reads it (sections, pairs, the record with its Base64 command, the next trigger), and a
// record read goes to a hash and back, and through a written section and back, unchanged.
//
// Input: the store.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corelib/file_section.h"
#include "corelib/sz_list.h"
#include "corelib/sz_owner.h"
#include "fuzz/fuzz_support.h"
#include "sched/sched_date.h"
#include "sched/sched_param_table.h"
#include "sched/sched_task.h"
#include "sched/sched_task_hash.h"

namespace {

struct TaskFree {
    void operator()(VEXA_SCHED_TASK *t) const { std::free(t); }
};
using Task = std::unique_ptr<VEXA_SCHED_TASK, TaskFree>;

Task NewTask() { return Task(static_cast<VEXA_SCHED_TASK *>(std::calloc(1, sizeof(VEXA_SCHED_TASK)))); }

// Every stored field of the two records formats the same.
bool SameRecord(const VEXA_SCHED_TASK *a, const VEXA_SCHED_TASK *b) {
    std::vector<char> va(kVexaSchedCmdSize), vb(kVexaSchedCmdSize);
    for (int i = 0; i < VEXASchedParamCount(); ++i) {
        // Not stored: the owning backend and the computed next trigger.
        const std::string key = VEXASchedParamKey(i);
        if (key == "backend" || key == "next trigger time") continue;
        const bool fa = VEXASchedParamFormat(a, i, va.data(), static_cast<int>(va.size()));
        const bool fb = VEXASchedParamFormat(b, i, vb.data(), static_cast<int>(vb.size()));
        if (fa != fb || (fa && std::strcmp(va.data(), vb.data()) != 0)) {
            std::fprintf(stderr, "field %s: [%s] vs [%s]\n", VEXASchedParamKey(i), fa ? va.data() : "-",
                         fb ? vb.data() : "-");
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 15) return 0;
    const std::string store = vos_fuzz::ScratchPath("scheduled_tasks");
    vos_fuzz::WriteFile(store, std::string(reinterpret_cast<const char *>(data), size));

    vlibc::SzListOwner sections(256);
    const int n = VLIBCFileEnumSection(store.c_str(), sections.addr());
    for (int i = 0; i < n && i < 8; ++i) {
        const std::string name = VLIBCSzListGet(sections.get(), i);
        vlibc::SzHashOwner hash(1024);
        const int pairs = VLIBCFileGetSection(store.c_str(), name.c_str(), hash.addr());
        FUZZ_CHECK(pairs >= 0);
        Task task = NewTask();
        if (VEXASchedTaskFromHash(task.get(), hash.get()) != 0) continue;
        (void)VEXASchedTaskNextTrigger(task.get());
        FUZZ_CHECK(std::memchr(task->cmd, '\0', sizeof task->cmd) != nullptr);
        FUZZ_CHECK(std::memchr(task->next_trigger_time, '\0', sizeof task->next_trigger_time) != nullptr);

        // To a hash and back.
        vlibc::SzHashOwner out(1024);
        const int to = VEXASchedTaskToHash(out.addr(), task.get());
        FUZZ_CHECK(to == 0);
        Task back = NewTask();
        FUZZ_CHECK(VEXASchedTaskFromHash(back.get(), out.get()) == 0);
        FUZZ_CHECK(SameRecord(task.get(), back.get()));

        // Through a section of a store of its own: the command, kept in Base64, comes back
        // byte for byte.
        const std::string copy = vos_fuzz::ScratchPath("copy");
        vos_fuzz::WriteFile(copy, "");
        FUZZ_CHECK(VLIBCFileAddSection(copy.c_str(), "1", out.get(), nullptr) == 1);
        vlibc::SzHashOwner reread(1024);
        FUZZ_CHECK(VLIBCFileGetSection(copy.c_str(), "1", reread.addr()) > 0);
        Task again = NewTask();
        FUZZ_CHECK(VEXASchedTaskFromHash(again.get(), reread.get()) == 0);
        FUZZ_CHECK(std::strcmp(again->cmd, task->cmd) == 0);
    }
    return 0;
}
