// Saving one side of the power schedule file inside a virtual appliance: the other side
// is kept as it is read, and a file that cannot be read is not written over.
#include "platform/power_schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/file_fixture.h"
#include "tests/support/updater_appliance.h"

namespace {

using updater_e2e::Put;

constexpr const char *kConf = "/etc/power_sched.conf";

// No files are set up here: whether the schedule file exists is part of each case, so the test
// starts an appliance for every one.
class PowerScheduleSave : public updater_e2e::UpdaterApplianceTest {};

// Power-off Sunday (mask 1) at 23:00, enabled.
const VEXA_POWER_SCHED_ENTRY kOff{1, 1, 23, 0};

TEST_F(PowerScheduleSave, OtherSideIsKeptOrNothingIsWritten) {
    struct Case {
        const char *name;
        std::optional<std::string> before;  // the file; nullopt: missing
        vos_test::Fault fault;
        const char *result;  // "<ran> <result>"
        std::string after;   // the file afterwards
    };
    // The expected line comes from the packing function itself, so the test pins the layout of the
    // file and not the packed number.
    const std::string off_line = std::to_string(VEXAPowerSchedPack(kOff)) + "\n";
    const std::string both = "[Power On schedule]\n20842270\n[Power Off schedule]\n16777216\n";
    // In the cases that succeed, the second number of the result equals the count of entry lines
    // in the file afterwards: 2 when the other side has one, 1 when it is empty. A failed read
    // gives -1.
    const Case cases[] = {
        {"both sides there: the other side is kept", both, vos_test::Fault::kNone, "1 2",
         "[Power On schedule]\n20842270\n[Power Off schedule]\n" + off_line},
        {"no file: the other side is empty", std::nullopt, vos_test::Fault::kNone, "1 1",
         "[Power On schedule]\n[Power Off schedule]\n" + off_line},
        {"no section for the other side: it is empty", "[Power Off schedule]\n16777216\n",
         vos_test::Fault::kNone, "1 1", "[Power On schedule]\n[Power Off schedule]\n" + off_line},
        {"the file cannot be read (EIO): nothing is written", both, vos_test::Fault::kRead, "1 -1", both},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<appliance::FileEntry> files;
        // With nullopt no entry is added at all, so the case starts without the file and not with
        // an empty one.
        if (c.before) files.push_back(Put(kConf, *c.before));
        StartWithFiles(files);
        const vos_test::Fault fault = c.fault;
        const appliance::RunResult r = Call([fault] {
            const vos_test::ChildOutcome o =
                vos_test::RunWithFault(fault, [] { return VEXAAutoPowerConfSet(1, 1, &kOff); });
            // The comma drops the count that printf returns; the function has to return 0 because
            // the exit code is asserted below.
            return std::printf("%d %d", o.ran, o.result), 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_EQ(r.out, c.result);
        EXPECT_EQ(File(kConf), c.after);
        // The source line is matched as digits, so moving code in the module does not break the
        // test, while the error code 0x0A00 is fixed.
        if (c.fault == vos_test::Fault::kRead) {
            EXPECT_TRUE(
                MessageMatching("power_sched_conf:\\d+ read /etc/power_sched.conf failed\\. \\[0x0A00 "
                                "power_sched_conf:\\d+\\]"));
        }
        // Drops the appliance of this case, so the next one begins with its own files and log.
        app_.reset();
    }
}

}  // namespace
