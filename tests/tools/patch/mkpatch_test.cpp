// The vexa-mkpatch command line, run in-process.
#include "tools/patch/mkpatch_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/patch/tool_test_util.h"

namespace {

using tooltest::Lines;
using tooltest::RunProgram;
using vos_test::PathExists;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

const std::string kGetKeyValue = tooltest::ToolPath("/usr/bin/get_key_value");

int Mkpatch(std::vector<std::string> args) {
    args.insert(args.begin(), "vexa-mkpatch");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return vexa_patch::MkPatchMain(static_cast<int>(args.size()), argv.data());
}

TEST(Mkpatch, OptionsShapeThePatch) {
    ScopedTempDir tmp;
    ASSERT_TRUE(WriteTextFile(tmp.Join("rom.bin"), "ROM IMAGE"));
    const std::string dir = tmp.Join("upd@te");
    ASSERT_EQ(Mkpatch({"--updater", tooltest::ToolPath("/usr/bin/ps"), "--buildnumber", "3100", "--unique",
                       "Other", "--set", "packageextractsize=2048", "--archive-bytes", "10000", "--file",
                       "bios.ROM=" + tmp.Join("rom.bin"), "--trailer", "--no-packages", dir}),
              0);
    const std::vector<std::pair<const char *, const char *>> want = {{"buildnumber", "3100\n"},
                                                                     {"unique", "Other\n"},
                                                                     {"packageextractsize", "2048\n"},
                                                                     {"extractsize", "10\n"},
                                                                     {"majorversion", "4\n"}};
    for (const auto &[key, value] : want) {
        SCOPED_TRACE(key);
        EXPECT_EQ(RunProgram({kGetKeyValue, dir + "/VERSION", key}).out, value);
    }
    EXPECT_EQ(ReadTextFile(dir + "/bios.ROM"), "ROM IMAGE");
    EXPECT_EQ(ReadTextFile(dir + "/updater"), ReadTextFile(tooltest::ToolPath("/usr/bin/ps")));
    EXPECT_FALSE(PathExists(dir + "/packages"));
    EXPECT_EQ(Lines(ReadTextFile(dir + "/checksum.vexa")).back().rfind("# Vexacksum ", 0), 0u);
    EXPECT_EQ(RunProgram({"/usr/bin/xz", "-cd", dir + "/hda1.tgz"}).out.size(), 10000u);
}

// A ready xz file becomes hda1.tgz byte for byte, and extractsize is its decompressed size
// in KiB, read from the file's indexes: here two streams, the second with several blocks.
TEST(Mkpatch, ArchiveXzIsCopiedAndSized) {
    ScopedTempDir tmp;
    std::string first(300000, 'a'), second;
    for (int i = 0; i < 40000; ++i) second += "line " + std::to_string(i) + "\n";  // 428890 bytes
    ASSERT_TRUE(WriteTextFile(tmp.Join("one"), first));
    ASSERT_TRUE(WriteTextFile(tmp.Join("two"), second));
    ASSERT_EQ(RunProgram({"/usr/bin/xz", "-k", "-0", tmp.Join("one")}).status, 0);
    ASSERT_EQ(RunProgram({"/usr/bin/xz", "-k", "-0", "-T2", "--block-size=100000", tmp.Join("two")}).status,
              0);
    const std::string xz = ReadTextFile(tmp.Join("one.xz")) + ReadTextFile(tmp.Join("two.xz"));
    ASSERT_TRUE(WriteTextFile(tmp.Join("both.xz"), xz));

    const std::string dir = tmp.Join("upd@te");
    ASSERT_EQ(Mkpatch({"--archive-xz", tmp.Join("both.xz"), dir}), 0);
    EXPECT_EQ(ReadTextFile(dir + "/hda1.tgz"), xz);
    EXPECT_EQ(RunProgram({kGetKeyValue, dir + "/VERSION", "extractsize"}).out, "712\n");  // 728890 B
    EXPECT_EQ(RunProgram({"/usr/bin/xz", "-cd", dir + "/hda1.tgz"}).out, first + second);
}

TEST(Mkpatch, BadCommandLinesWriteNothing) {
    ScopedTempDir tmp;
    ASSERT_TRUE(WriteTextFile(tmp.Join("v"), "x"));
    const std::string dir = tmp.Join("upd@te");
    const std::vector<std::vector<std::string>> calls = {
        {"--set", "novalue", dir},
        {"--archive-bytes", "-5", dir},
        {"--archive-bytes", "12k", dir},
        {"--file", "bios.ROM=" + tmp.Join("absent"), dir},
        {"--archive-xz", tmp.Join("v"), dir},  // not an xz file
        {"--archive-xz", tmp.Join("absent"), dir},
        {"--file", "VERSION=" + tmp.Join("v"), dir},  // VERSION is made from the version options
        {"--bogus", dir},
        {"--trailer"},  // no folder
        {dir, tmp.Join("second")},
    };
    for (const auto &args : calls) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(Mkpatch(args), 1);
        EXPECT_FALSE(PathExists(dir));
    }
}

}  // namespace
