// The installed vexa-sched run inside a virtual appliance holding tasks of both backends.
#pragma once

#include <string>
#include <vector>

#include "platform/power_schedule.h"
#include "tests/sched/sched_appliance.h"

namespace vexa_sched_test {

class VexaSchedProgramTest : public sched_test::SchedApplianceTest {
protected:
    // Task 2: once, long over. Task 5: disabled, once in 2099. Task 3: "exit 3", daily
    // 08:00, named `task3_name`. A power-on and a power-off schedule.
    void StoreTasks(const std::string &task3_name) {
        using sched_test::Section;
        Store(Section(5, "type=once\nstart year=2099\nstart month=1\nstart day=2\nrun hour=6\nrun min=30\n",
                      "disabled") +
              Section(2, "type=once\nstart year=2020\nname=Old job\n") +
              Section(3, "cmd=ZXhpdCAz\nrun hour=8\nname=" + task3_name + "\n"));
        ASSERT_TRUE(app_->WriteFile("/etc/power_sched.conf",
                                    "[Power On schedule]\n20842270\n[Power Off schedule]\n" +
                                        std::to_string(VEXAPowerSchedPack({0, 127, 23, 0})) + "\n"));
    }

    // vexa-sched with `args`, in UTC.
    appliance::RunResult Sched(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/vexa-sched");
        appliance::RunOptions options;
        options.env = {"TZ=UTC"};
        return app_->Run(args, options);
    }
};

}  // namespace vexa_sched_test
