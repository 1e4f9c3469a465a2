// The formatting check of ./run test: in a small repository of its own (the script and
// .clang-format copied in), a C++ source changed since the commit that last changed
// .clang-format fails the check by name until --fix formats it; older sources are not its
// business.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

constexpr const char *kFormatted = "int f() { return 1; }\n";
constexpr const char *kUnformatted = "int  g( ){return 2;}\n";

class FormatCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Git({"init", "-q"}).status, 0);
        ASSERT_EQ(Run({"/bin/mkdir", "-p", repo_.path() + "/tools"}).status, 0);
        ASSERT_EQ(
            Run({"/bin/cp", vos_test::SourcePath("tools/format_check.sh"), repo_.path() + "/tools/"}).status,
            0);
        ASSERT_EQ(Run({"/bin/cp", vos_test::SourcePath(".clang-format"), repo_.path() + "/"}).status, 0);
        // Formatted with something else before the style was settled.
        ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/old.cpp", kUnformatted));
        ASSERT_EQ(Git({"add", "old.cpp"}).status, 0);
        ASSERT_EQ(Git({"commit", "-q", "-m", "old"}).status, 0);
        ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/a.cpp", kFormatted));
        ASSERT_EQ(Git({"add", "."}).status, 0);
        ASSERT_EQ(Git({"commit", "-q", "-m", "style"}).status, 0);
    }

    vos_test::ProgramResult Run(const std::vector<std::string> &argv) { return vos_test::RunProgram(argv); }
    vos_test::ProgramResult Git(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", repo_.path(), "-c", "user.name=t", "-c",
                                   "user.email=t@example.org"});
        return Run(args);
    }
    vos_test::ProgramResult Check(const std::string &option = "") {
        std::vector<std::string> argv{repo_.path() + "/tools/format_check.sh"};
        if (!option.empty()) argv.push_back(option);
        return Run(argv);
    }

    vos_test::ScopedTempDir repo_;
};

TEST_F(FormatCheck, OnlySourcesChangedSinceTheStyleCommitAreChecked) {
    const vos_test::ProgramResult r = Check();
    EXPECT_EQ(r.status, 0) << r.err;
    // --all takes the older file too.
    const vos_test::ProgramResult all = Check("--all");
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.err.find("  old.cpp\n"), std::string::npos) << all.err;
}

TEST_F(FormatCheck, AnUnformattedChangeFailsByNameUntilFixed) {
    struct Case {
        const char *name;
        bool commit;
    } const cases[] = {{"new.cpp", false}, {"committed.h", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/" + c.name, kUnformatted));
        if (c.commit) {
            ASSERT_EQ(Git({"add", c.name}).status, 0);
            ASSERT_EQ(Git({"commit", "-q", "-m", "change"}).status, 0);
        }
        vos_test::ProgramResult r = Check();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("  ") + c.name + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("old.cpp"), std::string::npos) << r.err;

        r = Check("--fix");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(vos_test::ReadTextFile(repo_.path() + "/" + c.name), "int g() { return 2; }\n");
        EXPECT_EQ(vos_test::ReadTextFile(repo_.path() + "/old.cpp"), kUnformatted);
        r = Check();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A build folder that git does not ignore (any folder with a CMakeCache.txt) holds sources
// CMake wrote: they are not the project's and are left alone; a new source beside it is not.
TEST_F(FormatCheck, BuildFoldersAreNotChecked) {
    ASSERT_EQ(Run({"/bin/mkdir", "-p", repo_.path() + "/out/CMakeFiles/id"}).status, 0);
    ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/out/CMakeCache.txt", ""));
    ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/out/CMakeFiles/id/CompilerId.cpp", kUnformatted));
    vos_test::ProgramResult r = Check();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(vos_test::WriteTextFile(repo_.path() + "/new.cpp", kUnformatted));
    r = Check();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("  new.cpp\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CompilerId"), std::string::npos) << r.err;
}

}  // namespace
