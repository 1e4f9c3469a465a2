// A hostile patch against the program or its stages in a virtual appliance: a secret of
// root's that no update may copy or change, and patch items replaced by symbolic links.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/updater_appliance.h"

namespace updater_e2e {

// A file no update may read into its outputs or write: a line of it anywhere in the
// results, or any change to it, is a failure.
inline constexpr const char *kSecret = "root:$6$s3cr3t.hash.never.copied$:19000:0:99999:7:::\n";
inline constexpr const char *kSecretPath = "/etc/shadow";

// The installed system with a secret, plus what a complete update run needs to complete:
// a network install (no migrations) with the previous build on the disk.
inline appliance::Description HostileDescription(const Installed &installed = {}) {
    appliance::Description spec = ApplianceDescription(installed);
    spec.files.push_back(appliance::File(kSecretPath, kSecret, 0600));
    spec.files.push_back(appliance::File("/victim/.keep", ""));
    spec.initrd = false;
    Installed on_disk = installed;
    on_disk.build = "2999";
    InstallOnDisk(&spec, on_disk);
    return spec;
}

class HostileInputTest : public UpdaterApplianceTest {
protected:
    // Replaces the patch's item `name` by a symbolic link to `target`.
    void LinkPatchItem(const std::string &name, const std::string &target) {
        const std::string host = app_->HostPath(std::string(kPatchDir) + "/" + name);
        ASSERT_EQ(std::system(("rm -rf '" + host + "'").c_str()), 0) << host;
        ASSERT_EQ(::symlink(target.c_str(), host.c_str()), 0) << host << ": " << std::strerror(errno);
    }
};

}  // namespace updater_e2e
