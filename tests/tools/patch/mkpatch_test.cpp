// The vexa-mkpatch command line, run in-process.
#include "tools/patch/mkpatch_cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/patch/tool_test_util.h"

namespace {

using tooltest::Exists;
using tooltest::Lines;
using tooltest::ReadFile;
using tooltest::RunProgram;
using tooltest::TempDir;
using tooltest::WriteFile;

const std::string kGetKeyValue = tooltest::ToolPath("/usr/bin/get_key_value");

int Mkpatch(std::vector<std::string> args) {
    args.insert(args.begin(), "vexa-mkpatch");
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return vexa_patch::MkPatchMain(static_cast<int>(args.size()), argv.data());
}

TEST(Mkpatch, OptionsShapeThePatch) {
    TempDir tmp;
    WriteFile(tmp / "rom.bin", "ROM IMAGE");
    const std::string dir = tmp / "upd@te";
    ASSERT_EQ(Mkpatch({"--updater", tooltest::ToolPath("/usr/bin/ps"), "--buildnumber", "3100", "--unique", "Other",
                       "--set", "packageextractsize=2048", "--archive-bytes", "10000", "--file",
                       "bios.ROM=" + (tmp / "rom.bin"), "--trailer", "--no-packages", dir}),
              0);
    const std::vector<std::pair<const char *, const char *>> want = {
        {"buildnumber", "3100\n"}, {"unique", "Other\n"}, {"packageextractsize", "2048\n"},
        {"extractsize", "10\n"},    {"majorversion", "4\n"}};
    for (const auto &[key, value] : want) {
        SCOPED_TRACE(key);
        EXPECT_EQ(RunProgram({kGetKeyValue, dir + "/VERSION", key}).out, value);
    }
    EXPECT_EQ(ReadFile(dir + "/bios.ROM"), "ROM IMAGE");
    EXPECT_EQ(ReadFile(dir + "/updater"), ReadFile(tooltest::ToolPath("/usr/bin/ps")));
    EXPECT_FALSE(Exists(dir + "/packages"));
    EXPECT_EQ(Lines(ReadFile(dir + "/checksum.vexa")).back().rfind("# Vexacksum ", 0), 0u);
    EXPECT_EQ(RunProgram({"/usr/bin/xz", "-cd", dir + "/hda1.tgz"}).out.size(), 10000u);
}

TEST(Mkpatch, BadCommandLinesWriteNothing) {
    TempDir tmp;
    WriteFile(tmp / "v", "x");
    const std::string dir = tmp / "upd@te";
    const std::vector<std::vector<std::string>> calls = {
        {"--set", "novalue", dir},
        {"--archive-bytes", "-5", dir},
        {"--archive-bytes", "12k", dir},
        {"--file", "bios.ROM=" + (tmp / "absent"), dir},
        {"--file", "VERSION=" + (tmp / "v"), dir},  // VERSION is made from the version options
        {"--bogus", dir},
        {"--trailer"},  // no folder
        {dir, tmp / "second"},
    };
    for (const auto &args : calls) {
        SCOPED_TRACE(args.front());
        EXPECT_EQ(Mkpatch(args), 1);
        EXPECT_FALSE(Exists(dir));
    }
}

}  // namespace
