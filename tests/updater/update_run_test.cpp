#include "updater/update_run.h"
#include "tests/support/text_cat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        EXPECT_TRUE(UpdatePatchDirFromProgram(c.argv0, c.volume, buf, sizeof buf));
        EXPECT_STREQ(buf, c.want);
    }
}

// A directory longer than the buffer holds is refused, never cut: the cut name would be
// another directory. One that just fits is taken whole.
TEST(UpdatePatchDir, LongPathsAreRefusedNotCut) {
    char buf[256];
    const std::string fits(254, 'd');
    EXPECT_TRUE(UpdatePatchDirFromProgram(("/" + fits + "/updater").c_str(), "/volume1", buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "/" + fits);
    const std::string dir(300, 'd');
    EXPECT_FALSE(UpdatePatchDirFromProgram(("/" + dir + "/updater").c_str(), "/volume1", buf, sizeof buf));
    EXPECT_EQ(std::string(buf), "");
    EXPECT_FALSE(UpdatePatchDirFromProgram("updater", ("/" + dir).c_str(), buf, sizeof buf));
}

// Reads `args` (after the program name) as the updater's command line.
int ReadOptions(const std::vector<std::string> &args, RunSettings *s) {
    std::vector<std::string> storage{"updater"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    return UpdateRunReadOptions(static_cast<int>(storage.size()), argv.data(), s);
}

// The volume path the boot image backup, restore and cleanup use is the one the command
// line gave, and a later run starts again from the default.
TEST(UpdateRunOptions, VolumePathForTheLaterStages) {
    const std::string long_volume = "/" + std::string(40, 'v');
    struct Case {
        std::vector<std::string> args;
        int result;
        std::string volume;
        bool raw, group, on_disk;
    };
    const Case cases[] = {
        {{}, 0, "/volume1", false, false, false},
        {{"-v", "/volume2"}, 0, "/volume2", false, false, false},
        {{"-g", "-v", "/volume3", "-x"}, 0, "/volume3", false, true, false},
        {{"-r", "/volume4"}, 0, "/volume4", true, false, false},
        {{"-v", "/volume2", "-r", "/volume5"}, 0, "/volume5", true, false, false},
        {{"-d", "/volume6/upd@te"}, 0, "/volume6/upd@te", false, false, true},
        {{"-v", long_volume.substr(0, 31)}, 0, long_volume.substr(0, 31), false, false, false},
        // Longer than the setting: refused, never cut to another folder's name.
        {{"-v", long_volume}, '?', "/volume1", false, false, false},
        {{}, 0, "/volume1", false, false, false},  // back to the default
        {{"-v", "/volume7", "-h", "-v", "/volume8"}, 'h', "/volume7", false, false, false},
        {{"-v", "/volume9", "-z"}, '?', "/volume9", false, false, false},
        {{"-v"}, '?', "/volume1", false, false, false},
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        RunSettings s;
        s.raw = !c.raw;  // the reader clears what an earlier run left
        EXPECT_EQ(ReadOptions(c.args, &s), c.result);
        EXPECT_EQ(std::string(UpdateRunVolumePath()), c.volume);
        EXPECT_EQ(s.raw, c.raw);
        EXPECT_EQ(s.group, c.group);
        EXPECT_EQ(s.onDisk, c.on_disk);
    }
}

// Each text setting takes a value up to its limit and refuses one character more.
TEST(UpdateRunOptions, TextLimits) {
    struct Case {
        const char *option;
        size_t limit;
    };
    static const Case kCases[] = {{"-v", 31}, {"-r", 31}, {"-d", 31}, {"-p", 127}, {"-c", 63}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.option);
        RunSettings s;
        const std::string fits = vos_test::Cat({"/", std::string(c.limit - 1, 'x')});
        EXPECT_EQ(ReadOptions({c.option, fits}, &s), 0);
        const std::string stored = c.option[1] == 'p'   ? s.versionFile
                                   : c.option[1] == 'c' ? s.stage
                                                        : UpdateRunVolumePath();
        EXPECT_EQ(stored, fits);
        EXPECT_EQ(ReadOptions({c.option, fits + "y"}, &s), '?');
    }
}

TEST(UpdateRunOptions, MigrationSettings) {
    RunSettings s;
    ASSERT_EQ(ReadOptions({"-c", "before_service_start", "-p", "/etc.defaults/VERSION"}, &s), 0);
    EXPECT_TRUE(s.migration);
    EXPECT_STREQ(s.stage, "before_service_start");
    EXPECT_STREQ(s.versionFile, "/etc.defaults/VERSION");
    EXPECT_EQ(std::string(UpdateRunVolumePath()), "/volume1");
}

}  // namespace
