// Reading the scheduler's task store of a virtual appliance, for the tests of the
// migrations that make scheduler tasks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "corelib/file_ops.h"
#include "corelib/file_section.h"
#include "corelib/sz_list.h"
#include "sched/sched_param_table.h"
#include "sched/sched_store_write.h"
#include "sched/sched_task.h"
#include "tools/appliance/appliance.h"

namespace migration_test {

// Every stored field of one task, as the store writes it ("cmd" in plain text).
using TaskFields = std::map<std::string, std::string>;

// The tasks of the store "/tmp/scheduled_tasks", by id, each read back inside the
// appliance through the scheduler library (as every reader of the store reads them). A
// task that cannot be read appears with the single field "unreadable".
inline std::map<long, TaskFields> StoredTasks(appliance::Appliance &app) {
    const appliance::RunResult r = app.RunFunction([] {
        VLIBSzList *ids = VLIBCSzListAlloc(1024);
        if (ids == nullptr) return 2;
        if (VLIBCFileIsRegular(kVexaSchedStorePath)) (void)VLIBCFileEnumSection(kVexaSchedStorePath, &ids);
        const vexa_sched::TaskPtr task(VEXASchedTaskAlloc());
        if (!task) return 3;
        for (int i = 0; i < ids->count; ++i) {
            const char *id = VLIBCSzListGet(ids, i);
            if (VEXASchedTaskGetById(std::strtol(id, nullptr, 10), task.get()) != 0) {
                std::printf("%s\tunreadable=\n", id);
                continue;
            }
            static char value[32768];
            for (int row = 0; row < VEXASchedParamCount(); ++row)
                if (VEXASchedParamFormat(task.get(), row, value, sizeof value))
                    std::printf("%s\t%s=%s\n", id, VEXASchedParamKey(row), value);
        }
        VLIBCSzListFree(ids);
        return 0;
    });
    std::map<long, TaskFields> tasks;
    if (!r.ok()) {
        tasks[-100]["error"] = r.Describe();
        return tasks;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        const size_t eq = line.find('=', tab);
        if (tab == std::string::npos || eq == std::string::npos) continue;
        tasks[std::stol(line.substr(0, tab))][line.substr(tab + 1, eq - tab - 1)] = line.substr(eq + 1);
    }
    return tasks;
}

}  // namespace migration_test
