// Checksum verification of a directory of boot images inside a virtual appliance, where
// the check runs the appliance's own "/usr/bin/cksum -o 3" through the shell.
//
// Each case lays down the same files in a directory of its own with the list under test
// and calls VEXAChecksumFileVerify there; the good records are computed by the patch
// builder, which samples the way the appliance's verifier does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/text_cat.h"
#include "tests/support/updater_appliance.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/checksum_verify.h"

namespace {

using namespace updater_e2e;

// The regular files of every case's directory.
const std::vector<std::pair<std::string, std::string>> &Files() {
    static const std::vector<std::pair<std::string, std::string>> files{
        {"zImage", vexa_patch::FillerBytes("zImage", 8192)},
        {"vender", vexa_patch::FillerBytes("vender", 515)},
        {"three", std::string("\x01\x7f\xfe", 3)},
        {"a b;touch pwned", "a file whose name the shell would split and run\n"},
    };
    return files;
}

vexa_patch::ChecksumRecord Rec(const std::string &name) {
    for (const auto &[n, data] : Files()) {
        vexa_patch::ChecksumRecord rec;
        std::string error;
        if (n == name && vexa_patch::ChecksumRecordOf(n, data, std::nullopt, &rec, &error)) return rec;
    }
    ADD_FAILURE() << "no record for " << name;
    return {};
}

std::string Line(const std::string &name) { return Rec(name).Line() + "\n"; }

// The records of files without content: the tool's stand-in answer is "0 0" for devices
// and FIFOs and "0 <length of the link's target>" for a symbolic link.
//   block device: position 117, sum 2552; character device: 130, 1814; FIFO: 51, 1824;
//   symbolic link "link" -> "zImage" (6 characters), key 26: position 20, sum 20.
const char *const kBlockLine = "0 0 blk 7 2552\n";
const char *const kCharLine = "0 0 chr 8 1814\n";
const char *const kFifoLine = "0 0 fifo 9 1824\n";
const char *const kLinkLine = "0 6 link 26 20\n";

std::string Trailer(const std::vector<std::string> &names, long long sizes = 0, long long keys = 0,
                    long long sums = 0) {
    for (const std::string &n : names) {
        const vexa_patch::ChecksumRecord r = Rec(n);
        sizes += static_cast<long long>(r.size);
        keys += r.key;
        sums += r.sum;
    }
    return "# Vexacksum " + std::to_string(sizes) + " " + std::to_string(keys) + " " + std::to_string(sums) +
           "\n";
}

// A record of zImage with one field replaced.
std::string ZImageWith(int field, const std::string &value) {
    const vexa_patch::ChecksumRecord r = Rec("zImage");
    std::vector<std::string> f{r.crc, std::to_string(r.size), r.name, std::to_string(r.key),
                               std::to_string(r.sum)};
    f[static_cast<size_t>(field)] = value;
    return f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + "\n";
}

class ChecksumVerify : public UpdaterApplianceTest {
protected:
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription(), std::nullopt));
    }

    // A directory with every file and special file, and `list` as its checksum.vexa
    // (none when nullopt). Returns its path inside the appliance.
    std::string Directory(const std::optional<std::string> &list) {
        const std::string dir = "/tmp/ck" + std::to_string(next_++);
        const std::string host = app_->HostPath(dir);
        EXPECT_EQ(::mkdir(host.c_str(), 0755), 0);
        for (const auto &[name, data] : Files()) EXPECT_TRUE(app_->WriteFile(dir + "/" + name, data));
        EXPECT_EQ(::mknod((host + "/blk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
        EXPECT_EQ(::mknod((host + "/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        EXPECT_EQ(::mkfifo((host + "/fifo").c_str(), 0644), 0);
        EXPECT_EQ(::symlink("zImage", (host + "/link").c_str()), 0);
        EXPECT_EQ(::mkdir((host + "/folder").c_str(), 0755), 0);
        if (list) {
            EXPECT_TRUE(app_->WriteFile(dir + "/checksum.vexa", *list));
        }
        return dir;
    }

    // The result code of a verification inside the appliance, as text ("0x3800").
    std::string Verify(const std::string &dir, int trailer_required) {
        const appliance::RunResult r = app_->RunFunction([&] {
            std::printf("0x%04X", VEXAChecksumFileVerify(dir.c_str(), trailer_required));
            return 0;
        });
        return r.ok() ? r.out : r.Describe();
    }

    int next_ = 0;
};

std::string Code(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

TEST_F(ChecksumVerify, ListsAndTheirResults) {
    const std::string z = Line("zImage"), v = Line("vender");
    struct Case {
        const char *name;
        std::string list;
        int trailer_required;
        int code;
    };
    const Case cases[] = {
        // Trailer.
        {"one record, no trailer, none required", z, 0, 0},
        {"one record, no trailer, trailer required", z, 1, kChecksumMismatch},
        {"records and their trailer, required", z + v + Trailer({"zImage", "vender"}), 1, 0},
        {"nothing after the trailer is read", z + Trailer({"zImage"}) + "garbage\n\n", 1, 0},
        {"trailer without a space after the hash", z + "#Vexacksum" + Trailer({"zImage"}).substr(11), 1, 0},
        {"trailer with a wrong total", z + v + Trailer({"zImage"}), 0, kChecksumMismatch},
        {"trailer missing a total", z + "# Vexacksum 8192 " + std::to_string(Rec("zImage").key) + "\n", 0,
         kChecksumMismatch},
        {"only a trailer", "# Vexacksum 0 0 0\n", 0, kChecksumMismatch},
        {"empty list", "", 0, kChecksumMismatch},
        // Lines that are not records.
        {"a blank line between records", z + "\n" + v, 0, kChecksumMismatch},
        {"a blank line at the end", z + v + "\n", 0, kChecksumMismatch},
        {"a comment other than the trailer", "# boot images\n" + z, 0, kChecksumMismatch},
        {"a record missing its sum", ZImageWith(4, ""), 0, kChecksumMismatch},
        // The last line without a line feed: checked, and the list ends there.
        {"last record without a line feed", z + v.substr(0, v.size() - 1), 0, 0},
        {"last record without a line feed is still checked",
         z + ZImageWith(4, "1").substr(0, ZImageWith(4, "1").size() - 1), 0, kChecksumMismatch},
        {"last record without a line feed ends the list before any trailer", z + v.substr(0, v.size() - 1), 1,
         kChecksumMismatch},
        // Values.
        {"a 3-byte file", Line("three"), 0, 0},
        {"wrong crc", ZImageWith(0, "12345"), 0, kChecksumMismatch},
        {"crc compared as text: a leading zero", ZImageWith(0, vos_test::Cat({"0", Rec("zImage").crc})), 0,
         kChecksumMismatch},
        {"size compared as text: a leading zero", ZImageWith(1, "08192"), 0, kChecksumMismatch},
        {"wrong size", ZImageWith(1, "8191"), 0, kChecksumMismatch},
        {"wrong sum", ZImageWith(4, std::to_string(Rec("zImage").sum + 1)), 0, kChecksumMismatch},
        {"a key below the size", ZImageWith(3, "8191"), 0, kChecksumBadKey},
        {"a missing file", ZImageWith(2, "bzImage"), 0, kChecksumStat},
        {"a folder: the checksum tool fails", "0 4096 folder 4096 0\n", 0, kChecksumCommand},
        // Field separation and cutting.
        {"tabs, runs of blanks and leading blanks",
         " \t" + Rec("zImage").crc + "\t\t" + std::to_string(Rec("zImage").size) + "   zImage \t" +
             std::to_string(Rec("zImage").key) + " " + std::to_string(Rec("zImage").sum) + "\n",
         0, 0},
        {"a size field over 15 characters is cut; its rest is taken as the name",
         ZImageWith(1, "0000000000000008192"), 0, kChecksumStat},
        {"a name with blanks and shell characters cannot be listed: cut at the blank",
         Line("a b;touch pwned"), 0, kChecksumStat},
        // Files without content.
        {"device, FIFO and symbolic-link records with their trailer",
         std::string(kBlockLine) + kCharLine + kFifoLine + kLinkLine + z +
             Trailer({"zImage"}, 6, 7 + 8 + 9 + 26, 2552 + 1814 + 1824 + 20),
         1, 0},
        {"a FIFO listed with a sum of another kind", "0 0 fifo 9 2552\n", 0, kChecksumMismatch},
        {"a symbolic link's size is its target's length", "0 7 link 27 20\n", 0, kChecksumMismatch},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verify(Directory(c.list), c.trailer_required), Code(c.code));
    }
    EXPECT_FALSE(Exists("/pwned"));
    EXPECT_FALSE(Exists("/tmp/pwned"));
}

// The tool that ran is the appliance's own, on the listed file: its answer is left in the
// scratch file. A name the shell would read specially reaches it as one word.
TEST_F(ChecksumVerify, RunsTheAppliancesChecksumToolOnEachFile) {
    const std::string dir = Directory(Line("zImage"));
    EXPECT_EQ(Verify(dir, 0), "0x0000");
    const vexa_patch::ChecksumRecord r = Rec("zImage");
    EXPECT_EQ(File("/tmp/cksum.tmp"), r.crc + " 8192 " + dir + "/zImage\n");

    // A folder and file name that need quoting, listed through the name field's rule (no
    // blanks), still checked as that one file.
    const std::string odd = "/tmp/ck$(touch pwned)";
    ASSERT_EQ(::mkdir(app_->HostPath(odd).c_str(), 0755), 0);
    ASSERT_TRUE(app_->WriteFile(odd + "/zImage", vexa_patch::FillerBytes("zImage", 8192)));
    ASSERT_TRUE(app_->WriteFile(odd + "/checksum.vexa", Line("zImage")));
    EXPECT_EQ(Verify(odd, 1), Code(kChecksumMismatch));  // no trailer
    EXPECT_EQ(Verify(odd, 0), "0x0000");
    EXPECT_EQ(File("/tmp/cksum.tmp"), r.crc + " 8192 " + odd + "/zImage\n");
    EXPECT_FALSE(Exists("/pwned"));
}

// A listed name whose path does not fit the 256-byte path buffer: cut, the path would name
// another file (here one whose content matches the record), which would be checked in the
// listed one's place. It cannot be examined instead.
TEST_F(ChecksumVerify, ANameTooLongForThePathIsNotCheckedAsAnother) {
    const std::string dir = Directory(std::nullopt);
    const std::string stand_in(255 - dir.size() - 1, 'z');
    const std::string listed = stand_in + "Image";
    ASSERT_TRUE(app_->WriteFile(dir + "/" + stand_in, vexa_patch::FillerBytes("zImage", 8192)));
    const vexa_patch::ChecksumRecord r = Rec("zImage");
    const std::string line =
        r.crc + " 8192 " + listed + " " + std::to_string(r.key) + " " + std::to_string(r.sum) + "\n";
    ASSERT_TRUE(app_->WriteFile(dir + "/checksum.vexa", line));
    EXPECT_EQ(Verify(dir, 0), Code(kChecksumStat));

    // The same record under the stand-in's own name verifies: only the cut was wrong.
    ASSERT_TRUE(app_->WriteFile(
        dir + "/checksum.vexa",
        r.crc + " 8192 " + stand_in + " " + std::to_string(r.key) + " " + std::to_string(r.sum) + "\n"));
    EXPECT_EQ(Verify(dir, 0), "0x0000");
}

TEST_F(ChecksumVerify, NoListOrNoDirectory) {
    EXPECT_EQ(Verify(Directory(std::nullopt), 0), Code(kChecksumOpen));
    const appliance::RunResult r = app_->RunFunction([] {
        std::printf("0x%04X 0x%04X", VEXABootChecksumVerify(""), VEXABootChecksumVerify(nullptr));
        return 0;
    });
    EXPECT_EQ(r.out, Code(kChecksumNoDirectory) + " " + Code(kChecksumNoDirectory));
}

// The installed release's boot partition verifies with its own list, trailer and all.
TEST_F(ChecksumVerify, InstalledBootPartitionVerifies) {
    const appliance::RunResult r = app_->RunFunction([] {
        if (VEXABootUnlock() != 0) return 1;
        std::printf("0x%04X 0x%04X", VEXABootChecksumVerify("/tmp/bootmnt"),
                    VEXAChecksumFileVerify("/tmp/bootmnt", 1));
        (void)VEXABootLock();
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "0x0000 0x0000");
}

}  // namespace

// VEXAChecksumSample: the four bytes a checksum record's key points at.

namespace {

struct Sample {
    int code;
    int position;
    int sum;
    int size;
    bool operator==(const Sample &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Sample &s) {
    return os << "{code 0x" << std::hex << s.code << std::dec << ", position " << s.position << ", sum "
              << s.sum << ", size " << s.size << "}";
}

Sample Take(const std::string &path, int key) {
    Sample s{0, key, -1, -1};
    s.code = VEXAChecksumSample(path.c_str(), &s.position, &s.sum, &s.size);
    return s;
}

TEST(ChecksumSample, RegularFiles) {
    vos_test::ScopedTempDir dir;
    // Bytes 0..9 hold 10, 20, ..., 100.
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(static_cast<char>(10 * i));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("ten"), ten));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("three"), "\x01\x02\xff"));
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("empty"), ""));
    struct Case {
        const char *name;
        const char *file;
        int key;
        Sample want;
    };
    const Case cases[] = {
        {"position 2 (key = 2 + size)", "ten", 12, {0, 2, 30 + 40 + 50 + 60, 10}},
        {"position 0", "ten", 10, {0, 0, 10 + 20 + 30 + 40, 10}},
        {"last four bytes", "ten", 16, {0, 6, 70 + 80 + 90 + 100, 10}},
        {"fewer than four bytes left: four back", "ten", 17, {0, 3, 40 + 50 + 60 + 70, 10}},
        {"position past the end: four back, nothing there", "ten", 30, {kChecksumShortRead, 30, -1, -1}},
        {"key below the size", "ten", 9, {kChecksumBadKey, 9, -1, -1}},
        {"3-byte file: its three bytes from 0", "three", 3, {0, 0, 1 + 2 + 255, 3}},
        {"3-byte file, position 2: still from 0", "three", 5, {0, 0, 1 + 2 + 255, 3}},
        {"empty file: fixed sum, nothing read", "empty", 12345, {0, 0, 2767, 0}},
        {"missing file", "missing", 10, {kChecksumStat, 10, -1, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Take(dir.Join(c.file), c.key), c.want);
    }
}

// A negative key samples a random position, still inside the file.
TEST(ChecksumSample, NegativeKeyPicksAPositionInsideTheFile) {
    vos_test::ScopedTempDir dir;
    ASSERT_TRUE(vos_test::WriteTextFile(dir.Join("f"), std::string(100, '\x01')));
    for (int i = 0; i < 20; ++i) {
        const Sample s = Take(dir.Join("f"), -1);
        EXPECT_EQ(s.code, 0);
        EXPECT_GE(s.position, 0);
        EXPECT_LE(s.position, 96);
        EXPECT_EQ(s.sum, 4);
        EXPECT_EQ(s.size, 100);
    }
}

// Files without content to sum: fixed values for FIFOs and devices, the position as the
// sum for a symbolic link (whose size is the length of its target's name).
TEST(ChecksumSample, SpecialFiles) {
    vos_test::ScopedTempDir dir;
    ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("target-of-13", dir.Join("link").c_str()), 0);
    EXPECT_EQ(Take(dir.Join("fifo"), 99), (Sample{0, 51, 1824, 0}));
    EXPECT_EQ(Take("/dev/null", 99), (Sample{0, 130, 1814, 0}));
    EXPECT_EQ(Take(dir.Join("link"), 20), (Sample{0, 8, 8, 12}));  // target not followed
    EXPECT_EQ(Take(dir.Join("link"), 11), (Sample{kChecksumBadKey, 11, -1, -1}));
}

}  // namespace
