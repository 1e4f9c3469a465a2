// Shared by the tests of the migration actions: a virtual appliance with the installed
// system and the files a case needs, and a way to run one action inside it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/appliance/updater_appliance.h"

namespace migration_test {

// A file placed into the appliance when it is created.
inline appliance::FileEntry Put(std::string path, std::string text, mode_t mode = 0644) {
    return appliance::File(std::move(path), std::move(text), mode);
}

class MigrationTest : public updater_e2e::UpdaterApplianceTest {
  protected:
    // A fresh appliance: the installed system's files, then `files` (which win).
    void Begin(const std::vector<appliance::FileEntry> &files = {}) {
        appliance::Description desc = updater_e2e::ApplianceDescription();
        for (const appliance::FileEntry &f : files) {
            // A file of the case replaces one at its path, or one where it needs a folder.
            std::erase_if(desc.files, [&f](const appliance::FileEntry &e) {
                return e.path == f.path || f.path.starts_with(e.path + "/");
            });
            desc.files.push_back(f);
        }
        app_.reset();
        Start(desc, std::nullopt);
    }

    // Runs `action` inside and returns what it returned (-1 for 255, the exit status of -1).
    int Action(int (*action)()) {
        const appliance::RunResult r = Call([action] { return action(); });
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 255) << r.Describe();
        return r.exit_code == 255 ? -1 : r.exit_code;
    }
};

}  // namespace migration_test
