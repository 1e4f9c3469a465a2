// The platform services' appliance tests: a virtual appliance with the settings files of
// the name-service switch, the Windows network and the share database, and a way to run
// library functions inside it (fixed /etc and /usr/vexa paths).
#pragma once

#include <syslog.h>

#include <functional>
#include <optional>
#include <string>

#include "corelib/err.h"
#include "tests/support/updater_appliance.h"

namespace platform_test {

inline constexpr const char *kNss = "/etc/nsswitch.conf";
inline constexpr const char *kSmb = "/usr/vexa/etc/smb.conf";
inline constexpr const char *kInfo = "/etc/vexainfo.conf";
inline constexpr const char *kShares = "/usr/vexa/etc/share.conf";

class PlatformApplianceTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        appliance::Description desc;
        desc.files.push_back(appliance::File(kInfo, "runsamba=\"yes\"\n"));
        desc.files.push_back(appliance::File(kNss, "passwd: files\n"));
        desc.files.push_back(appliance::File(kSmb, "[global]\n\tworkgroup=HOME\n\tsecurity=user\n"));
        desc.files.push_back(appliance::File(kShares, "[public]\npath=/volume1/public\n"));
        desc.files.push_back(appliance::File("/tmp/.keep", ""));
        Start(desc, std::nullopt);
    }

    // Runs `fn` inside the appliance with a fresh error record; returns what it printed.
    std::string Inside(const std::function<int()> &fn) {
        const appliance::RunResult r = app_->RunFunction([&fn] {
            ::openlog("test", LOG_PID, LOG_USER);
            VLIBCErrSetCode(0);
            return fn();
        });
        app_->PumpCaptures(50);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        return r.out;
    }
};

}  // namespace platform_test
