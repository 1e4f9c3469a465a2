// The vexa-mkpatch command line, run in-process.
#include "tools/patch/mkpatch_cli.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/ed25519_key.h"
#include "tests/support/text_cat.h"
#include "tests/tools/patch/tool_test_util.h"
#include "updater/patch_manifest.h"

namespace {

using tooltest::Lines;
using tooltest::RunProgram;
using vos_test::PathExists;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// Runs the vexa-mkpatch entry point inside the test process and judges it by its exit status, its
// standard error and the folder it leaves. Mkpatch turns a list of options into the argc and argv
// of a program start. The tests put input files in a temporary folder, name a target inside it,
// and read the result back with get_key_value, xz and the manifest functions. Status 0 means the
// patch was made, 1 that it could not be made, 2 that the command line was wrong.
const std::string kGetKeyValue = tooltest::ToolPath("/usr/bin/get_key_value");

// The list is taken by value because the program name goes in front and the entry point gets
// writable pointers into these strings. The argc passed on leaves out the closing null pointer.
int Mkpatch(std::vector<std::string> args) {
    args.insert(args.begin(), "vexa-mkpatch");
    // The pointers are gathered after the insert, which can move the strings and would leave
    // earlier pointers dangling. args must not change again until MkPatchMain returns.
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
    // extractsize is the archive size in KiB, rounded up: 10000 / 1024 is 9.77, so 10.
    // majorversion was not given and must keep its default.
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
    // rfind with position 0 matches at the start of the line only, so the trailer has to be the
    // last line and begin with this text.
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
    // Blocks of 100000 bytes split the 428890 bytes into five, four full ones and one of 28890, so
    // the size of this stream is a sum over several index records.
    ASSERT_EQ(RunProgram({"/usr/bin/xz", "-k", "-0", "-T2", "--block-size=100000", tmp.Join("two")}).status,
              0);
    // xz files placed end to end are again a valid xz file, which unpacks to their contents one
    // after the other.
    const std::string xz = ReadTextFile(tmp.Join("one.xz")) + ReadTextFile(tmp.Join("two.xz"));
    ASSERT_TRUE(WriteTextFile(tmp.Join("both.xz"), xz));

    const std::string dir = tmp.Join("upd@te");
    ASSERT_EQ(Mkpatch({"--archive-xz", tmp.Join("both.xz"), dir}), 0);
    EXPECT_EQ(ReadTextFile(dir + "/hda1.tgz"), xz);
    // 728890 / 1024 is 711.8, rounded up to 712. Counting the first stream alone would give 293,
    // the second alone 419.
    EXPECT_EQ(RunProgram({kGetKeyValue, dir + "/VERSION", "extractsize"}).out, "712\n");  // 728890 B
    EXPECT_EQ(RunProgram({"/usr/bin/xz", "-cd", dir + "/hda1.tgz"}).out, first + second);
}

TEST(Mkpatch, BadCommandLinesWriteNothing) {
    ScopedTempDir tmp;
    ASSERT_TRUE(WriteTextFile(tmp.Join("v"), "x"));
    const std::string dir = tmp.Join("upd@te");
    struct Case {
        std::vector<std::string> args;
        int status;          // 1 the patch cannot be made, 2 usage error
        const char *reason;  // the first line on standard error
    };
    // Rows with status 2 fail on the command line itself, such as a count of 12k. Rows with status
    // 1 have well-formed options but a file or a name that cannot be used.
    const Case cases[] = {
        {{}, 2, "vexa-mkpatch: no patch folder given"},
        {{"--set", "novalue", dir}, 2, "vexa-mkpatch: --set needs KEY=VALUE, not \"novalue\""},
        {{"--archive-bytes", "-5", dir}, 2, "vexa-mkpatch: --archive-bytes needs a byte count, not \"-5\""},
        {{"--archive-bytes", "12k", dir}, 2, "vexa-mkpatch: --archive-bytes needs a byte count, not \"12k\""},
        {{"--file", "bios.ROM", dir}, 2, "vexa-mkpatch: --file needs NAME=PATH, not \"bios.ROM\""},
        {{"--file", "bios.ROM=" + tmp.Join("absent"), dir}, 1, "vexa-mkpatch: cannot read "},
        {{"--archive-xz", tmp.Join("v"), dir}, 1, "vexa-mkpatch: --archive-xz: "},  // not an xz file
        {{"--archive-xz", tmp.Join("absent"), dir}, 1, "vexa-mkpatch: --archive-xz: "},
        // VERSION is made from the version options
        {{"--file", "VERSION=" + tmp.Join("v"), dir}, 1, "vexa-mkpatch: "},
        {{"--bogus", dir}, 2, "vexa-mkpatch: unknown option or missing value"},
        {{"--trailer"}, 2, "vexa-mkpatch: no patch folder given"},
        {{dir, tmp.Join("second")}, 2, "vexa-mkpatch: one patch folder only"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ::testing::internal::CaptureStderr();
        const int status = Mkpatch(c.args);
        // The search below puts a line feed in front of both the output and the reason, so the
        // reason must begin a line and may also be the very first one.
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        // A line of its own gives the reason (getopt's line about an unknown option may
        // come before it).
        EXPECT_TRUE(vos_test::Cat({"\n", err}).find(vos_test::Cat({"\n", c.reason})) != std::string::npos)
            << err;
        EXPECT_EQ(err.find("usage: vexa-mkpatch") != std::string::npos, c.status == 2) << err;
        // The rows share one target name, so a folder left by one row would also fail the rows
        // after it.
        EXPECT_FALSE(PathExists(dir));
    }
}

// The manifest lists every other file of the patch and passes the check; --sign-key adds a
// signature that a folder trusting the key's public half accepts.
TEST(Mkpatch, WritesASignedManifestOfEveryFile) {
    ScopedTempDir tmp;
    const std::string pem = vos_test::NewEd25519PrivatePem();
    ASSERT_TRUE(WriteTextFile(tmp.Join("vendor.pem"), pem));
    ASSERT_TRUE(WriteTextFile(tmp.Join("rom.bin"), "ROM IMAGE"));
    const std::string dir = tmp.Join("upd@te");
    ASSERT_EQ(
        Mkpatch({"--file", "bios.ROM=" + tmp.Join("rom.bin"), "--sign-key", tmp.Join("vendor.pem"), dir}), 0);

    std::vector<patch_manifest::Entry> entries;
    std::string error;
    ASSERT_TRUE(patch_manifest::ParseManifest(ReadTextFile(dir + "/manifest.vexa"), &entries, &error))
        << error;
    std::vector<std::string> paths;
    for (const auto &e : entries) paths.push_back(e.path);
    // The paths come in byte order, where capitals sort before small letters, hence VERSION ahead
    // of bios.ROM. The manifest does not list itself, and there is no updater because --updater
    // was not given.
    EXPECT_EQ(paths,
              (std::vector<std::string>{"VERSION", "bios.ROM", "checksum.vexa", "grub_cksum.vexa", "hda1.tgz",
                                        "indexdb.tgz", "packages/base.spk", "rd.gz", "vender", "zImage"}));
    EXPECT_EQ(entries[1].sha256, patch_manifest::Sha256Hex("ROM IMAGE"));
    EXPECT_EQ(entries[1].size, 9u);

    patch_manifest::Key key;
    ASSERT_TRUE(key.ReadPem(pem, true, &error)) << error;
    ASSERT_EQ(::mkdir(tmp.Join("keys").c_str(), 0755), 0);
    // The key folder gets the public half alone, so the check has to succeed without the private
    // key that made the signature.
    ASSERT_TRUE(WriteTextFile(tmp.Join("keys/vendor.pem"), key.PublicPem()));
    const patch_manifest::PatchCheck check = patch_manifest::CheckPatch(dir, tmp.Join("keys"));
    EXPECT_EQ(check.verdict, patch_manifest::Verdict::kGood) << check.message;
    EXPECT_TRUE(check.authenticated);
}

TEST(Mkpatch, ManifestOptions) {
    ScopedTempDir tmp;
    const std::string pem = vos_test::NewEd25519PrivatePem();
    patch_manifest::Key key;
    std::string error;
    ASSERT_TRUE(key.ReadPem(pem, true, &error)) << error;
    ASSERT_TRUE(WriteTextFile(tmp.Join("vendor.pem"), pem));
    ASSERT_TRUE(WriteTextFile(tmp.Join("vendor.pub"), key.PublicPem()));

    ASSERT_EQ(Mkpatch({tmp.Join("plain")}), 0);  // a manifest, unsigned
    EXPECT_TRUE(PathExists(tmp.Join("plain/manifest.vexa")));
    EXPECT_FALSE(PathExists(tmp.Join("plain/manifest.vexa.sig")));
    ASSERT_EQ(Mkpatch({"--no-manifest", tmp.Join("none")}), 0);
    EXPECT_FALSE(PathExists(tmp.Join("none/manifest.vexa")));

    // A key that cannot sign or cannot be read gives status 1. Asking for a signature and for no
    // manifest contradict each other, so that row gives 2 although its key can sign.
    const std::pair<std::vector<std::string>, int> refused[] = {
        {{"--sign-key", tmp.Join("vendor.pub"), tmp.Join("bad")}, 1},  // a public key cannot sign
        {{"--sign-key", tmp.Join("absent.pem"), tmp.Join("bad")}, 1},
        {{"--sign-key", tmp.Join("vendor.pem"), "--no-manifest", tmp.Join("bad")}, 2},  // a usage error
    };
    for (const auto &[args, status] : refused) {
        SCOPED_TRACE(args[1]);
        EXPECT_EQ(Mkpatch(args), status);
        EXPECT_FALSE(PathExists(tmp.Join("bad")));
    }
}

}  // namespace
