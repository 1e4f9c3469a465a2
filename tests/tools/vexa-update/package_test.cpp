// The Debian package of the appliance's operator commands, installed into a fresh
// appliance root, runs from the paths the appliance expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

// Builds the Debian package with cpack, unpacks it into the root of an appliance that lacks both
// operator commands, and runs them from there. CpackCommand finds the packer in the build's CMake
// cache. The order matters: the appliance is started and checked to be without the commands before
// the package is unpacked, so a later success can only come from the package.
class AppliancePackageTest : public UpdaterApplianceTest {};

// The cpack of the build's CMake, as its cache names it.
std::string CpackCommand() {
    const std::string cache = vos_test::ReadTextFile(vos_test::BuildPath("CMakeCache.txt"));
    const std::string key = "CMAKE_CPACK_COMMAND:INTERNAL=";
    const size_t at = cache.find(key);
    // Without an entry in the cache, the bare name is used.
    if (at == std::string::npos) return "cpack";
    // Takes the text up to the end of the line: "CMAKE_CPACK_COMMAND:INTERNAL=/usr/bin/cpack"
    // gives "/usr/bin/cpack".
    return cache.substr(at + key.size(), cache.find('\n', at) - at - key.size());
}

TEST_F(AppliancePackageTest, InstalledPackageRunsVerifyAndListFromItsPaths) {
    vos_test::ScopedTempDir out;
    const vos_test::ProgramResult pack =
        vos_test::RunProgram({CpackCommand(), "--config", vos_test::BuildPath("CPackConfig.cmake"), "-G",
                              "DEB", "-B", out.path(), "-D", "CPACK_COMPONENTS_ALL=appliance"});
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    // The version and architecture are part of the file name, so a change to either must be made
    // here too.
    const std::string deb = out.Join("vos-appliance_1.0.0_amd64.deb");
    ASSERT_TRUE(vos_test::PathExists(deb)) << pack.out;

    // An appliance with the appliance's small tools but neither operator command: what
    // runs below comes from the package.
    appliance::Description spec = ApplianceDescription();
    // Turned off as a whole, then the loop adds each tool back except the two under test.
    spec.install_default_tools = false;
    for (const auto &[host, path] : appliance::DefaultTools())
        if (path != "/usr/bin/vexa-update" && path != "/usr/bin/vexa-sched")
            spec.files.push_back(appliance::HostFile(host, path));
    Start(spec, std::nullopt);
    ASSERT_FALSE(Exists("/usr/bin/vexa-update"));
    ASSERT_FALSE(Exists("/usr/bin/vexa-sched"));

    // dpkg-deb -x only extracts the files: no maintainer script runs and no dependency is checked.
    const vos_test::ProgramResult unpack =
        vos_test::RunProgram({"/usr/bin/dpkg-deb", "-x", deb, app_->HostPath("/")});
    ASSERT_EQ(unpack.status, 0) << unpack.err;

    appliance::RunResult r = app_->Run({"/usr/bin/vexa-update", "verify"});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    for (const char *image : {"zImage", "rd.gz", "vender", "grub_cksum.vexa"})
        EXPECT_NE(r.out.find(std::string("good        ") + image + "\n"), std::string::npos) << r.out;
    r = app_->Run({"/usr/bin/vexa-sched", "list"});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();

    for (const char *page : {"vexa-update", "vexa-sched"}) {
        const std::string text = File(std::string("/usr/share/man/man1/") + page + ".1");
        // The page must open with its title macro.
        EXPECT_TRUE(text.starts_with(".TH ")) << page;
        EXPECT_NE(text.find(std::string("usage: ") + page), std::string::npos) << text;
    }
    EXPECT_NE(File("/usr/share/man/man1/vexa-update.1").find(".SS verify\n"), std::string::npos);
}

}  // namespace
