/*
 * Pins how VERSION and vexainfo.conf text becomes version records, and when a patch may be put
 * over an installed system. The reader tests write small key="value" files into a scoped temporary
 * directory, call the reader, and check two results: the return value (0 or -1) and a separate
 * error code. The compatibility tests build their records in memory and look at the message and
 * log files the check leaves behind. The last test covers a smaller reader that takes just the
 * build number, through a buffer of a given size.
 */
#include "updater/version_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/scoped_temp_dir.h"

namespace {

using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// A complete record that the reader accepts. The other patch tests make their inputs from it by
// dropping a line or by putting a line in front, so a key added or removed here changes those
// tests too.
const char *const kGoodPatch =
    "unique=\"vexa_x86_qx500\"\n"
    "majorversion=\"4\"\n"
    "minorversion=\"1\"\n"
    "buildphase=\"2\"\n"
    "buildnumber=\"2300\"\n"
    "extractsize=\"307200\"\n"
    "packageextractsize=\"102400\"\n"
    "indexdbextractsize=\"5120\"\n";

TEST(CombinedVersion, MajorTimesHundredPlusMinorRemainder) {
    struct Case {
        int major, minor, want;
    };
    // The minor number counts by its remainder, so 4.105 gives 400 + 5 = 405 and cannot spill over
    // into major 5. A C++ remainder keeps the sign of the dividend, so 4.-1 gives 400 - 1 = 399.
    static const Case kCases[] = {{4, 1, 401}, {3, 2, 302},  {4, 105, 405},
                                  {2, 0, 200}, {4, -1, 399}, {0, 0, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        EXPECT_EQ(CombinedVersion(c.major, c.minor), c.want);
    }
}

class PatchVersionTest : public ::testing::Test {
protected:
    ScopedTempDir dir_;
    // Initialized from dir_, so it must stay declared after it: members are initialized in the
    // order of their declaration.
    std::string version_ = dir_.Join("VERSION");
};

TEST_F(PatchVersionTest, ReadsEveryField) {
    ASSERT_TRUE(WriteTextFile(version_, kGoodPatch));
    PatchVersionRecord rec{};
    int code = 0;
    ASSERT_EQ(ReadPatchVersion(dir_.path().c_str(), &rec, &code), 0);
    EXPECT_STREQ(rec.unique, "vexa_x86_qx500");
    EXPECT_EQ(rec.majorVersion, 4);
    EXPECT_EQ(rec.minorVersion, 1);
    EXPECT_EQ(rec.buildPhase, 2);
    EXPECT_EQ(rec.buildNumber, 2300);
    EXPECT_EQ(rec.combinedVersion, 401);
    EXPECT_EQ(rec.extractSize, 307200);
    EXPECT_EQ(rec.packageExtractSize, 102400);
    EXPECT_EQ(rec.indexdbExtractSize, 5120);
}

// 8589934592 is 2 to the power 33. Kept in 32 bits it would become 0, so the test fails if the
// value passes through an int on its way to the record.
TEST_F(PatchVersionTest, SizesAboveTwoGiBStayExact) {
    // The first line carrying a key wins, so the large value goes in front.
    ASSERT_TRUE(WriteTextFile(version_, "extractsize=\"8589934592\"\n" + std::string(kGoodPatch)));
    PatchVersionRecord rec{};
    int code = 0;
    ASSERT_EQ(ReadPatchVersion(dir_.path().c_str(), &rec, &code), 0);
    EXPECT_EQ(rec.extractSize, 8589934592LL);
}

TEST_F(PatchVersionTest, RefusalsGiveTheirCode) {
    struct Case {
        const char *name;
        const char *text;  // null: no VERSION file
        // Set with chmod after the write. Mode 0044 takes the read bit from the owner alone; root
        // could still open such a file, so under root the case passes only if the reader looks at
        // the mode bits itself.
        unsigned mode;
        int code;
    };
    // Gives kGoodPatch without the line of one key. The match is tied to the start of the line and
    // includes the "=", so dropping extractsize keeps the packageextractsize and
    // indexdbextractsize lines, whose names end the same way.
    auto without = [](const char *key) {
        std::string out;
        std::string all = kGoodPatch;
        size_t pos = 0;
        while (pos < all.size()) {
            // The text ends in a newline, so the search succeeds for the last line too, and end +
            // 1 then equals the size and ends the loop.
            size_t end = all.find('\n', pos);
            std::string line = all.substr(pos, end - pos + 1);
            if (line.rfind(std::string(key) + "=", 0) != 0) out += line;
            pos = end + 1;
        }
        return out;
    };
    const std::string no_unique = without("unique");
    const std::string no_major = without("majorversion");
    const std::string no_minor = without("minorversion");
    const std::string no_phase = without("buildphase");
    const std::string no_build = without("buildnumber");
    const std::string no_extract = without("extractsize");
    const std::string no_package = without("packageextractsize");
    const std::string no_indexdb = without("indexdbextractsize");
    // Nine digits still fit an int, so it is the length of the value that gets this refused, not
    // an overflow.
    const std::string long_build = "buildnumber=\"123456789\"\n" + no_build;
    const std::string zero_build = "buildnumber=\"0\"\n" + no_build;
    // Major 0 with the remaining minor 1 combines to 1, well under the limit of 100.
    const std::string old_major = "majorversion=\"0\"\n" + no_major;
    // An absent unique key has its own code, 9; the other refusals share 7.
    const Case cases[] = {
        {"missing", nullptr, 0644, 7},
        {"empty", "", 0644, 7},
        {"not owner-readable", kGoodPatch, 0044, 7},
        {"no unique", no_unique.c_str(), 0644, 9},
        {"no majorversion", no_major.c_str(), 0644, 7},
        {"no minorversion", no_minor.c_str(), 0644, 7},
        {"no buildphase", no_phase.c_str(), 0644, 7},
        {"no buildnumber", no_build.c_str(), 0644, 7},
        {"no extractsize", no_extract.c_str(), 0644, 7},
        {"no packageextractsize", no_package.c_str(), 0644, 7},
        {"no indexdbextractsize", no_indexdb.c_str(), 0644, 7},
        {"nine-character build number", long_build.c_str(), 0644, 7},
        {"build number 0", zero_build.c_str(), 0644, 7},
        {"combined version below 100", old_major.c_str(), 0644, 7},
    };
    // The file of the round before is unlinked first. That needs write permission on the directory
    // alone, so the 0044 file does not get in the way of the next case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (void)::unlink(version_.c_str());
        if (c.text) {
            ASSERT_TRUE(WriteTextFile(version_, c.text));
            ASSERT_EQ(::chmod(version_.c_str(), c.mode), 0);
        }
        PatchVersionRecord rec{};
        // Starts at 0, which none of the cases expects, so the code checked below must have been
        // set by this call.
        int code = 0;
        EXPECT_EQ(ReadPatchVersion(dir_.path().c_str(), &rec, &code), -1);
        EXPECT_EQ(code, c.code);
    }
}

// A directory can be opened for reading and has its owner-read bit set here, so a check of
// existence and permission alone would let it through.
TEST_F(PatchVersionTest, DirectoryNamedVersionIsRefused) {
    ASSERT_EQ(::mkdir(version_.c_str(), 0755), 0);
    PatchVersionRecord rec{};
    int code = 0;
    EXPECT_EQ(ReadPatchVersion(dir_.path().c_str(), &rec, &code), -1);
    EXPECT_EQ(code, 7);
}

// Text that is no number is accepted as 0, while an absent buildphase is refused with 7. The valid
// "2" further down is not used as a fallback.
TEST_F(PatchVersionTest, NonNumericBuildPhaseReadsAsZero) {
    ASSERT_TRUE(WriteTextFile(version_, "buildphase=\"beta\"\n" + std::string(kGoodPatch)));
    PatchVersionRecord rec{};
    int code = 0;
    ASSERT_EQ(ReadPatchVersion(dir_.path().c_str(), &rec, &code), 0);
    EXPECT_EQ(rec.buildPhase, 0);
}

// With a null argument the readers and the check return -1 but leave the code as it was. A caller
// therefore has to test the return value, since a code of 0 does not prove success.
TEST(VersionReaders, AbsentArgumentsFailWithoutCode) {
    PatchVersionRecord patch{};
    SystemVersionRecord sys{};
    int code = 0;
    EXPECT_EQ(ReadPatchVersion(nullptr, &patch, &code), -1);
    EXPECT_EQ(ReadSystemVersion(nullptr, &sys, &code), -1);
    EXPECT_EQ(ReadSystemVersion("/", nullptr, &code), -1);
    EXPECT_EQ(CheckVersionCompat(nullptr, &patch, 0, kCompatUpdate, &code), -1);
    EXPECT_EQ(code, 0);
}

// Lays out a small system root in dir_. The unique key is read from etc.defaults/vexainfo.conf and
// the numbers from etc.defaults/VERSION, so a test has to write both files.
class SystemVersionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(dir_.Join("etc.defaults").c_str(), 0755), 0); }
    // A failed assertion here ends just this helper; the test is marked as failed, but its body
    // goes on.
    void Write(const std::string &conf, const std::string &version) {
        ASSERT_TRUE(WriteTextFile(dir_.Join("etc.defaults/vexainfo.conf"), conf));
        ASSERT_TRUE(WriteTextFile(dir_.Join("etc.defaults/VERSION"), version));
    }
    ScopedTempDir dir_;
};

// The unrelated supportraid line is passed over, and the capitals in the unique value are kept as
// written.
TEST_F(SystemVersionTest, ReadsTheInstalledRecord) {
    Write("supportraid=\"yes\"\nunique=\"vexa_x86_QX500\"\n",
          "majorversion=\"4\"\nminorversion=\"0\"\nbuildphase=\"1\"\nbuildnumber=\"2200\"\n");
    SystemVersionRecord rec{};
    int code = 0;
    ASSERT_EQ(ReadSystemVersion(dir_.path().c_str(), &rec, &code), 0);
    EXPECT_STREQ(rec.unique, "vexa_x86_QX500");
    EXPECT_EQ(rec.majorVersion, 4);
    EXPECT_EQ(rec.minorVersion, 0);
    EXPECT_EQ(rec.combinedVersion, 400);
    EXPECT_EQ(rec.buildPhase, 1);
    EXPECT_EQ(rec.buildNumber, 2200);
}

TEST_F(SystemVersionTest, RefusalsGiveTheirCode) {
    // Cases that put a line in front of this text override its value, as the first line with a key
    // counts. The other cases spell out a text that lacks one key.
    const std::string full =
        "majorversion=\"4\"\nminorversion=\"0\"\nbuildphase=\"1\"\nbuildnumber=\"2200\"\n";
    struct Case {
        const char *name;
        std::string conf;
        std::string version;
        int code;
    };
    // Here an absent unique key gives 8 and a bad VERSION gives 6, where the patch reader uses 9
    // and 7, so the code tells which side was at fault.
    const Case cases[] = {
        {"no unique", "supportraid=\"yes\"\n", full, 8},
        {"no majorversion", "unique=\"m\"\n", "minorversion=\"0\"\nbuildphase=\"1\"\nbuildnumber=\"2200\"\n",
         6},
        {"no minorversion", "unique=\"m\"\n", "majorversion=\"4\"\nbuildphase=\"1\"\nbuildnumber=\"2200\"\n",
         6},
        {"no buildphase", "unique=\"m\"\n", "majorversion=\"4\"\nminorversion=\"0\"\nbuildnumber=\"2200\"\n",
         6},
        {"no buildnumber", "unique=\"m\"\n", "majorversion=\"4\"\nminorversion=\"0\"\nbuildphase=\"1\"\n", 6},
        {"nine-character build number", "unique=\"m\"\n", "buildnumber=\"100000000\"\n" + full, 6},
        {"build number 0", "unique=\"m\"\n", "buildnumber=\"0\"\n" + full, 6},
        {"combined below 100", "unique=\"m\"\n", "majorversion=\"0\"\n" + full, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.conf, c.version);
        SystemVersionRecord rec{};
        int code = 0;
        EXPECT_EQ(ReadSystemVersion(dir_.path().c_str(), &rec, &code), -1);
        EXPECT_EQ(code, c.code);
    }
}

// Builds both records without files and points the three report files into dir_. The phases
// differ, 1 for the installed system and 3 for the patch, so that a log line mixing them up would
// show.
class VersionCompatTest : public ::testing::Test {
protected:
    // The pointers lead into the fixture's own strings, so they hold for as long as the test
    // object does.
    UpdateReportPaths Reports() const { return {progress_.c_str(), message_.c_str(), log_.c_str()}; }
    static SystemVersionRecord Installed(int major, int minor, int build) {
        SystemVersionRecord r{};
        r.majorVersion = major;
        r.minorVersion = minor;
        r.combinedVersion = CombinedVersion(major, minor);
        r.buildPhase = 1;
        r.buildNumber = build;
        return r;
    }
    static PatchVersionRecord Patch(int major, int minor, int build) {
        PatchVersionRecord r{};
        r.majorVersion = major;
        r.minorVersion = minor;
        r.combinedVersion = CombinedVersion(major, minor);
        r.buildPhase = 3;
        r.buildNumber = build;
        return r;
    }
    ScopedTempDir dir_;
    std::string progress_ = dir_.Join("update.progress");
    std::string message_ = dir_.Join("update.message");
    std::string log_ = dir_.Join("vexaupdate.log");
};

TEST_F(VersionCompatTest, RulesInOrder) {
    struct Case {
        const char *name;
        SystemVersionRecord installed;
        PatchVersionRecord patch;
        int network;
        int mode;
        int code;             // 0: accepted
        const char *message;  // extramsg expected, or null for none
    };
    // Several cases break two rules at once to fix their order. Installed 3.0 with a patch of
    // major 1 gives 13, not the gate's 20; installed 3.2 build 3000 with patch build 2300 gives
    // 20, not 10. The build rule comes last: an update needs a newer build, while on-disk mode
    // takes an equal one too, so 2300 over 2300 passes there and 2301 does not.
    const Case cases[] = {
        {"newer build accepted", Installed(4, 0, 2200), Patch(4, 1, 2300), 0, kCompatUpdate, 0, nullptr},
        {"equal build refused by update", Installed(4, 0, 2300), Patch(4, 1, 2300), 0, kCompatUpdate, 10,
         nullptr},
        {"equal build accepted on disk", Installed(4, 0, 2300), Patch(4, 1, 2300), 1, kCompatOnDisk, 0,
         nullptr},
        {"older build refused on disk", Installed(4, 0, 2301), Patch(4, 1, 2300), 1, kCompatOnDisk, 10,
         nullptr},
        {"installed major 1", Installed(1, 9, 100), Patch(4, 1, 2300), 0, kCompatUpdate, 13, nullptr},
        {"patch major 1 before the gate", Installed(3, 0, 100), Patch(1, 0, 2300), 0, kCompatUpdate, 13,
         nullptr},
        {"installed 2.0", Installed(2, 0, 1000), Patch(4, 1, 2300), 0, kCompatUpdate, 20,
         "Please upgrade to VOS 2.2 first."},
        {"installed 2.1", Installed(2, 1, 1000), Patch(4, 1, 2300), 0, kCompatUpdate, 20,
         "Please upgrade to VOS 4.0 first."},
        {"installed 3.2", Installed(3, 2, 1000), Patch(4, 1, 2300), 0, kCompatUpdate, 20,
         "Please upgrade to VOS 4.0 first."},
        {"installed 3.99", Installed(3, 99, 1000), Patch(4, 1, 2300), 0, kCompatUpdate, 20,
         "Please upgrade to VOS 4.0 first."},
        {"network install skips the gate", Installed(3, 2, 1000), Patch(4, 1, 2300), 1, kCompatUpdate, 0,
         nullptr},
        {"gate before build numbers", Installed(3, 2, 3000), Patch(4, 1, 2300), 0, kCompatUpdate, 20,
         "Please upgrade to VOS 4.0 first."},
    };
    // Both reports are removed before a case, or an earlier "Upgrade from version" line or message
    // would be taken for this one's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (void)::unlink(message_.c_str());
        (void)::unlink(log_.c_str());
        int code = 0;
        const int rc = CheckVersionCompat(&c.installed, &c.patch, c.network, c.mode, &code, Reports());
        EXPECT_EQ(rc, c.code == 0 ? 0 : -1);
        EXPECT_EQ(code, c.code);
        if (c.message) {
            EXPECT_EQ(ReadTextFile(message_), std::string("extramsg=\"") + c.message + "\"\n");
        } else {
            // A refusal without advice must not create the message file at all, not even an empty
            // one.
            EXPECT_NE(::access(message_.c_str(), F_OK), 0);
        }
        // Only an accepted patch leaves its line in the update log.
        EXPECT_EQ(ReadTextFile(log_).find("Upgrade from version") != std::string::npos, c.code == 0);
    }
}

TEST_F(VersionCompatTest, AcceptedPatchLogsBothVersions) {
    const SystemVersionRecord installed = Installed(4, 0, 2200);
    const PatchVersionRecord patch = Patch(4, 1, 2300);
    int code = 0;
    ASSERT_EQ(CheckVersionCompat(&installed, &patch, 0, kCompatUpdate, &code, Reports()), 0);
    const std::string log = ReadTextFile(log_);
    // The four parts are major, minor, phase and build. The search begins at the tab, so whatever
    // the log puts before it is left open.
    EXPECT_NE(log.find("\tUpgrade from version 4.0.1.2200 to version 4.1.3.2300\n"), std::string::npos)
        << log;
}

TEST(RunningBuildNumber, DecimalValueThatFitsTheBuffer) {
    vos_test::ScopedTempDir dir;
    struct Case {
        std::optional<std::string> file;  // nullopt: no file
        // Size of the buffer handed to the reader, which must also hold the terminating null: 16
        // bytes take 15 digits.
        int size;
        std::optional<long> build;  // nullopt: not read
    };
    // Quotes are optional, but the whole value must be decimal digits, so "26x" is refused rather
    // than read as 26. Zero is accepted here, unlike in the two record readers. The 16-digit value
    // appears with two sizes to show that the buffer, not the number, decides.
    const Case cases[] = {
        {"majorversion=\"4\"\nbuildnumber=\"2655\"\n", 16, 2655},
        {"buildnumber=2216\n", 16, 2216},
        {"buildnumber=\"0\"\n", 16, 0},
        {"buildnumber=\"123456789012345\"\n", 16, 123456789012345L},  // 15 digits fit 16 bytes
        {"buildnumber=\"1234567890123456\"\n", 16, std::nullopt},     // 16 do not
        {"buildnumber=\"1234567890123456\"\n", 1024, 1234567890123456L},
        {"buildnumber=\"abc\"\n", 16, std::nullopt},
        {"buildnumber=\"26x\"\n", 16, std::nullopt},
        {"buildnumber=\"-1\"\n", 16, std::nullopt},
        {"buildnumber=\"\"\n", 16, std::nullopt},
        {"majorversion=\"4\"\n", 16, std::nullopt},
        {std::nullopt, 16, std::nullopt},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file ? *c.file : "(no file)");
        // A new name for each case, so the one without a file cannot find an earlier one.
        const std::string path = dir.Join("VERSION" + std::to_string(i++));
        if (c.file) {
            ASSERT_TRUE(vos_test::WriteTextFile(path, *c.file));
        }
        // No case yields a negative build, so -7 surviving the call proves that the output was
        // left alone.
        long build = -7;
        EXPECT_EQ(RunningBuildNumberIn(path.c_str(), c.size, &build), c.build.has_value());
        EXPECT_EQ(build, c.build.value_or(-7));  // untouched when not read
    }
}

}  // namespace
