#include "updater/update_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UpdatePatchDir, DirectoryPartOfTheProgramPath) {
    struct Case {
        const char *argv0;
        const char *volume;
        const char *want;
    };
    static const Case kCases[] = {
        {"./updater", "/volume1", "."},
        {"/volume1/upd@te/updater", "/volume1", "/volume1/upd@te"},
        {"rel/dir/updater", "/volume1", "rel/dir"},
        {"/updater", "/volume1", "/"},
        {"updater", "/volume1", "/volume1/upd@te"},
        {"updater", "/volume2", "/volume2/upd@te"},
        {"/a/b/", "/volume1", "/a/b"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.argv0);
        char buf[256];
        UpdatePatchDirFromProgram(c.argv0, c.volume, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
    }
}

TEST(UpdatePatchDir, LongPathsAreCutToTheBuffer) {
    const std::string dir(300, 'd');
    char buf[256];
    UpdatePatchDirFromProgram(("/" + dir + "/updater").c_str(), "/volume1", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "/" + dir.substr(0, 254));
}

}  // namespace
