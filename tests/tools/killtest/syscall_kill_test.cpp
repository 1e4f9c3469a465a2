// A kill (SIGKILL) at each system call of each write of configuration files, the task
// store, the crontab and the progress record leaves every file it changes as it was or
// complete new, leaves no name beside them but the known harmless ones, and the write done
// again from there gives the complete new files (tools/killtest/syscall_step.h).
#include "tests/support/build_tree.h"
#include "tools/killtest/syscall_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/appliance/gtest_support.h"

namespace {

class SyscallKillTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SyscallKillTest, EveryKillLeavesTheOldOrTheNewFiles) {
    APPLIANCE_REQUIRE_ROOT();
    std::string error;
    auto app = appliance::Appliance::Create(
        killtest::StepDescription(vos_test::BuildPath("tools/killtest/kill-writer")), &error);
    ASSERT_NE(app, nullptr) << error;
    killtest::StepReport report;
    ASSERT_TRUE(killtest::StepTarget(*app, GetParam(), &report, &error)) << error;
    const std::string text = killtest::FormatReport(report, true);
    EXPECT_TRUE(report.faults.empty()) << text;
    // Every call of the write was killed at, and the kills came both before the write took
    // effect and after: each file was seen old and new.
    EXPECT_GT(report.calls, 3) << text;
    EXPECT_EQ(static_cast<int>(report.points.size()), report.calls) << text;
    for (size_t f = 0; f < report.files.size(); ++f) {
        const auto seen = [&](killtest::Left left) {
            return std::any_of(report.points.begin(), report.points.end(),
                               [&](const killtest::Point &p) { return p.files[f] == left; });
        };
        EXPECT_TRUE(seen(killtest::Left::kOld)) << report.files[f] << "\n" << text;
        EXPECT_TRUE(seen(killtest::Left::kNew)) << report.files[f] << "\n" << text;
    }
    ASSERT_TRUE(app->Destroy(&error)) << error;
}

INSTANTIATE_TEST_SUITE_P(Writers, SyscallKillTest, ::testing::ValuesIn(killtest::TargetNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
