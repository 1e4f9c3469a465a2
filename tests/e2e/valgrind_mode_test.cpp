// The memory-check mode of the fixture (VOS_VALGRIND=1): a run in which valgrind finds an
// error fails the test that made it, with valgrind's report in the message; a clean run,
// and a child that executes another program, fail nothing. Runs whatever the mode, on a
// small faulty program rather than the updater.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

constexpr const char *kProbe = "/usr/local/bin/valgrind_probe";

class ValgrindModeTest : public UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        valgrind_ = true;
        appliance::Description spec = ApplianceDescription(BareSystem());
        spec.files.push_back(appliance::HostFile(vos_test::BuildPath("tests/e2e_valgrind_probe"), kProbe));
        ASSERT_NO_FATAL_FAILURE(Start(spec, std::nullopt));
    }

    // Runs the probe's case `what` under valgrind; the failures the check reported come
    // back in *failures instead of failing this test.
    appliance::RunResult RunProbe(const std::string &what, std::vector<std::string> *failures) {
        ::testing::TestPartResultArray reported;
        appliance::RunResult r;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
            r = RunUpdater({}, {kProbe, what}, {});
        }
        for (int i = 0; i < reported.size(); ++i)
            failures->push_back(reported.GetTestPartResult(i).message());
        return r;
    }
};

TEST_F(ValgrindModeTest, AnErrorFailsTheRunWithTheReport) {
    struct Case {
        const char *what;
        int exit_code;
        const char *report;  // in the one failure; null: no failure
        int processes;       // processes whose report valgrind finished
    };
    const Case cases[] = {
        {"clean", 0, nullptr, 1},
        {"read", kValgrindErrorCode, "Invalid read of size 1", 1},
        {"leak", kValgrindErrorCode, "definitely lost", 1},
        // The child's error makes the child exit with valgrind's status, which the probe
        // passes on; the parent itself is clean.
        {"child-leak", kValgrindErrorCode, "definitely lost", 2},
        // A child that executes another program is not followed into it.
        {"exec-child", 0, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = valgrind_processes_;
        std::vector<std::string> failures;
        const appliance::RunResult r = RunProbe(c.what, &failures);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
        EXPECT_EQ(valgrind_processes_ - before, c.processes);
        if (!c.report) {
            EXPECT_TRUE(failures.empty()) << failures.front();
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(std::string("valgrind found errors in ") + kProbe + " " + c.what),
                  std::string::npos)
            << failures[0];
        EXPECT_NE(failures[0].find(c.report), std::string::npos) << failures[0];
        // The report points at the faulty code.
        EXPECT_NE(failures[0].find("valgrind_probe.c:"), std::string::npos) << failures[0];
    }
}

}  // namespace
