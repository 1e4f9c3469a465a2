// The appliance's own tools, run as programs on small fixtures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tools/patch/tool_test_util.h"

namespace {

using tooltest::Lines;
using tooltest::RunProgram;
using tooltest::Words;
using vos_test::ReadTextFile;
using vos_test::ScopedTempDir;
using vos_test::WriteTextFile;

// The cksum test runs kCksum and the literal "/usr/bin/cksum" side by side and compares them, so
// ToolPath has to give another program than the machine's own or that comparison proves nothing.
const std::string kGetKeyValue = tooltest::ToolPath("/usr/bin/get_key_value");
const std::string kCksum = tooltest::ToolPath("/usr/bin/cksum");
const std::string kSfdisk = tooltest::ToolPath("/usr/sbin/sfdisk");
const std::string kPs = tooltest::ToolPath("/usr/bin/ps");

// ---- get_key_value ----

constexpr const char *kSettings =
    "# comment line\n"
    ";supportraid=no\n"
    "  #hidden=1\n"
    "unique=\"vexa_x86_vs200\"\n"
    "spaced  =  value with spaces  \n"
    "quoted=\"\"\n"
    "blank=   \n"
    "empty=\n"
    "noeq\n"
    "noeq=later\n"
    "multi=a=b\n"
    "=lead=x\n"
    "supportraid=yes\n"
    "supportraid=no\n"
    "crlf=v\r\n"
    "Key=caps\n"
    "inner=say \"hi\" now\n"
    "tail=end";  // no final line feed

// One fixture serves all the cases, so the order of its lines matters: supportraid and noeq each
// stand twice, and the earlier line has to decide. Exit status 0 with a bare line feed means the
// key is there with an empty value, while status 1 with no output means it has none.
TEST(GetKeyValue, ReadsLikeTheConfigurationReader) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("vexainfo.conf"), kSettings));
    struct Case {
        const char *key;
        int status;
        const char *out;
    };
    // Only the first '=' of a line starts the value, so "multi=a=b" gives "a=b". In "=lead=x" the
    // key is "lead", yet the value still begins after the very first '=', which gives "lead=x".
    const Case cases[] = {
        {"supportraid", 0, "yes\n"},        // first line wins; ';' line is a comment
        {"unique", 0, "vexa_x86_vs200\n"},  // one pair of quotes removed
        {"spaced", 0, "value with spaces\n"},
        {"quoted", 0, "\n"},  // "" is an empty value, not a missing one
        {"blank", 0, "\n"},   // only blanks after '=': empty value
        {"empty", 1, ""},     // nothing after '=': missing
        {"noeq", 1, ""},      // the first line with the key has no value
        {"multi", 0, "a=b\n"},
        {"lead", 0, "lead=x\n"},  // key is the first non-empty piece
        {"#hidden", 0, "1\n"},    // '#' after blanks is not a comment
        {"hidden", 1, ""},
        {"crlf", 0, "v\n"},
        {"key", 1, ""},  // keys are case-sensitive
        {"inner", 0, "say \"hi\" now\n"},
        {"tail", 0, "end\n"},
        {"absent", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        auto r = RunProgram({kGetKeyValue, dir.Join("vexainfo.conf"), c.key});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

// An absent key also exits 1 with nothing on standard output, so the message on standard error is
// what these calls are checked for in addition.
TEST(GetKeyValue, BadUsageAndUnreadableFileExitOneWithAMessage) {
    ScopedTempDir dir;
    const std::vector<std::vector<std::string>> calls = {
        {kGetKeyValue, dir.Join("missing.conf"), "unique"},
        {kGetKeyValue, dir.path(), "unique"},  // a folder
        {kGetKeyValue, dir.Join("x")},
        {kGetKeyValue, dir.Join("x"), ""},
    };
    for (const auto &argv : calls) {
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "");
        auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

// ---- cksum ----

// Bit-at-a-time references, independent of the tool's tables.
uint32_t ReferenceIsoCrc(const std::string &data) {
    // The register starts as all ones and is complemented at the end, so empty input gives 0 and
    // the tool's line for the empty file is "0 0 " and the name.
    uint32_t c = 0xFFFFFFFFu;
    // The bytes are taken as unsigned char because a plain char of 0x80 or more could be
    // sign-extended and flip the upper 24 bits in the xor.
    for (unsigned char b : data) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the reflected
        // polynomial is mixed in only for a set bit; unsigned wraparound makes this well defined.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(Cksum, Option3PrintsIsoCrc32AndLength) {
    ScopedTempDir dir;
    std::string big(200 * 1024 + 17, '\0');  // crosses the tool's read buffer several times
    // The factor 131 is odd, so the low byte runs through all 256 values before it repeats, and i
    // >> 9 shifts that pattern by one every 512 bytes. Neighbouring stretches therefore differ,
    // and a block dropped or read twice at a buffer edge changes the sum.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
    struct Case {
        const char *name;
        std::string data;
    };
    const Case cases[] = {{"check", "123456789"}, {"empty", ""}, {"one", "a"}, {"big", big}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteTextFile(dir.Join(c.name), c.data));
        auto r = RunProgram({kCksum, "-o", "3", dir.Join(c.name)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(ReferenceIsoCrc(c.data)) + " " + std::to_string(c.data.size()) + " " +
                             dir.Join(c.name) + "\n");
    }
    // The published check value of this CRC.
    EXPECT_EQ(Words(RunProgram({kCksum, "-o", "3", dir.Join("check")}).out)[0], "3421780262");
    // The option's value may be joined to it or follow as its own argument; both spellings must
    // print the same line.
    EXPECT_EQ(RunProgram({kCksum, "-o3", dir.Join("check")}).out,
              RunProgram({kCksum, "-o", "3", dir.Join("check")}).out);
}

// Without -o another CRC is computed: the same nine bytes give 930766865 here and 3421780262 with
// -o 3. The POSIX sum also takes in the length of the data after the data itself.
TEST(Cksum, PlainFormMatchesPosixCksum) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("check"), "123456789"));
    ASSERT_TRUE(WriteTextFile(dir.Join("empty"), ""));
    std::string big(70000, 'x');
    big[12345] = '\n';
    ASSERT_TRUE(WriteTextFile(dir.Join("big"), big));
    EXPECT_EQ(RunProgram({kCksum, dir.Join("check")}).out, "930766865 9 " + dir.Join("check") + "\n");
    // The machine's own (GNU) cksum computes the POSIX CRC; both must print the same lines.
    for (const char *name : {"check", "empty", "big"}) {
        SCOPED_TRACE(name);
        auto ours = RunProgram({kCksum, dir.Join(name)});
        auto theirs = RunProgram({"/usr/bin/cksum", dir.Join(name)});
        ASSERT_EQ(theirs.status, 0);
        EXPECT_EQ(ours.status, 0);
        EXPECT_EQ(ours.out, theirs.out);
    }
    // No file: standard input, and no name in the line.
    EXPECT_EQ(RunProgram({kCksum, "-o", "3"}, dir.Join("check")).out, "3421780262 9\n");
}

TEST(Cksum, ErrorsExitOneAndOtherFilesAreStillSummed) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("check"), "123456789"));
    // The missing file comes first on purpose: the line for "check" shows that the tool went on
    // after the failure, and status 1 shows that the later success did not hide it.
    auto r = RunProgram({kCksum, "-o", "3", dir.Join("missing"), dir.Join("check")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3421780262 9 " + dir.Join("check") + "\n");
    EXPECT_NE(r.err.find("missing"), std::string::npos);
    // The first list spells out its type so that the loop can deduce the element type; the plain
    // brace lists after it convert to that. Two of the calls name a readable file, so the empty
    // output shows that a bad option stops the tool before it sums anything.
    for (const std::vector<std::string> &argv :
         {std::vector<std::string>{kCksum, "-o", "1", dir.Join("check")},
          {kCksum, "-o"},
          {kCksum, "-x", dir.Join("check")}}) {
        SCOPED_TRACE(argv[1]);
        auto bad = RunProgram(argv);
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.out, "");
        EXPECT_FALSE(bad.err.empty());
    }
}

// ---- sfdisk ----

void PutEntry(std::string *mbr, int n, unsigned char boot, unsigned char type, uint32_t start,
              uint32_t sectors) {
    // The partition table starts at byte 446 with 16 bytes an entry, and n counts from 1 to 4, so
    // entry 3 lies at 478. The cylinder/head/sector bytes stay zero; only the sector numbers at +8
    // and +12 describe the partition.
    size_t off = 446 + 16 * static_cast<size_t>(n - 1);
    (*mbr)[off] = static_cast<char>(boot);
    (*mbr)[off + 4] = static_cast<char>(type);
    // Both numbers are stored low byte first whatever the host's byte order: 2048 becomes 00 08 00
    // 00.
    for (int i = 0; i < 4; ++i) {
        (*mbr)[off + 8 + i] = static_cast<char>((start >> (8 * i)) & 0xFF);
        (*mbr)[off + 12 + i] = static_cast<char>((sectors >> (8 * i)) & 0xFF);
    }
}

// A disk image whose first sector holds: 1 boot-flagged Linux, 2 swap, 3 a RAID member
// larger than 2^31 sectors, 4 unused.
std::string DiskImage() {
    std::string mbr(1024, '\0');
    PutEntry(&mbr, 1, 0x80, 0x83, 2048, 530082);
    PutEntry(&mbr, 2, 0x00, 0x82, 532130, 100);
    // 4000000000 still fits an unsigned 32-bit field but not a signed one, so a tool that reads
    // the size as int would print a negative number.
    PutEntry(&mbr, 3, 0x00, 0xfd, 1333332, 4000000000u);
    // These two bytes are the MBR signature. RefusesWhatItCannotAnswer clears the second one and
    // expects the otherwise unchanged disk to be refused.
    mbr[510] = static_cast<char>(0x55);
    mbr[511] = static_cast<char>(0xAA);
    return mbr;
}

// What the partition query reads from the first line: start (2nd), size (4th), type (5th).
struct Query {
    std::string start, size, type;
};

Query FirstLineFields(const std::string &out) {
    auto w = Words(Lines(out).at(0));
    // A line with too few words gives an empty Query, so the comparisons fail with a message
    // instead of reading past the end. An output without lines makes at(0) throw, which is why the
    // caller first asserts the number of lines.
    if (w.size() < 5) return {};
    return {w[1], w[3], w[4]};
}

TEST(Sfdisk, OnePartitionLineCarriesStartSizeAndTypeWhereTheQueryLooks) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("hda"), DiskImage()));
    struct Case {
        const char *n;
        const char *start, *size, *type;
        const char *device;
    };
    // The unused fourth entry is not an error: it is answered with status 0 and a line of zeros.
    const Case cases[] = {
        {"1", "2048", "530082", "83", "hda1"},  // boot flag does not shift the fields
        {"2", "532130", "100", "82", "hda2"},
        {"3", "1333332", "4000000000", "fd", "hda3"},
        {"4", "0", "0", "0", "hda4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        auto r = RunProgram({kSfdisk, "-l", "-uS", std::string("-N") + c.n, dir.Join("hda")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
        Query q = FirstLineFields(r.out);
        EXPECT_EQ(q.start, c.start);
        EXPECT_EQ(q.size, c.size);
        EXPECT_EQ(q.type, c.type);
        EXPECT_EQ(Words(r.out)[0], dir.Join(c.device));
    }
    auto line1 = Words(RunProgram({kSfdisk, "-l", "-uS", "-N1", dir.Join("hda")}).out);
    // For the first entry 2048 + 530082 - 1 = 532129. This third word sits between the start and
    // the size, which is why FirstLineFields skips w[2].
    EXPECT_EQ(line1[2], "532129");  // end sector = start + size - 1
}

TEST(Sfdisk, ListsAllFourWithoutNAndNamesDigitEndedDisksWithP) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("loop0"), DiskImage()));
    auto r = RunProgram({kSfdisk, "-l", "-uS", dir.Join("loop0")});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    // Joining the number directly to "loop0" would give "loop01", which reads like another disk,
    // so a 'p' separates them; "hda" needs none and gives "hda1".
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(Words(lines[n - 1])[0], dir.Join("loop0p" + std::to_string(n)));
    EXPECT_EQ(Words(lines[2])[3], "4000000000");
}

TEST(Sfdisk, RefusesWhatItCannotAnswer) {
    ScopedTempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.Join("hda"), DiskImage()));
    // Only the signature differs from the good disk, so the intact table behind it must not be
    // enough for an answer.
    std::string unsigned_disk = DiskImage();
    unsigned_disk[511] = 0;
    ASSERT_TRUE(WriteTextFile(dir.Join("blank"), unsigned_disk));
    ASSERT_TRUE(WriteTextFile(dir.Join("short"), std::string(100, '\0')));
    const std::vector<std::vector<std::string>> calls = {
        {kSfdisk, "-l", "-uS", "-N1", dir.Join("blank")},  // no MBR signature
        {kSfdisk, "-l", "-uS", "-N1", dir.Join("short")},  // shorter than a sector
        {kSfdisk, "-l", "-uS", "-N1", dir.Join("none")},   // no such device
        {kSfdisk, "-l", "-uS", "-N5", dir.Join("hda")},    // logical partitions are not listed
        {kSfdisk, "-l", "-uS", "-N0", dir.Join("hda")},
        {kSfdisk, "-l", "-uS", "-Nx", dir.Join("hda")},
        {kSfdisk, "-l", "-uC", "-N1", dir.Join("hda")},   // other units
        {kSfdisk, "--no-reread", "-l", dir.Join("hda")},  // writing options
        {kSfdisk, "-uS", "-N1", dir.Join("hda")},         // not a listing
        {kSfdisk, "-l", "-uS"},                           // no device
    };
    for (const auto &argv : calls) {
        SCOPED_TRACE(argv[1] + " " + argv.back());
        auto r = RunProgram(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

// ---- ps ----

// Starts a process whose argv[0] holds a line feed, so its command line shows a '?'.
class PsTest : public ::testing::Test {
protected:
    void SetUp() override {
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        // sh -c takes the word after the script as $0, so the text with the line feed shows up in
        // the command line without being run. If the exec fails, _exit ends the child at once, so
        // it never returns into the test framework as a second copy.
        if (child_ == 0) {
            ::execl("/bin/sh", "/bin/sh", "-c", "while :; do sleep 1; done", "name\nwith-feed",
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Wait until the exec has happened (the command line is the shell's).
        for (int i = 0; i < 200; ++i) {
            // Until the exec the child still shows the test program's command line. rfind with
            // position 0 is a prefix test. The wait ends after 200 rounds of 10 ms, about two
            // seconds, without failing here; the test's own comparison would then fail.
            if (ReadTextFile("/proc/" + std::to_string(child_) + "/cmdline").rfind("/bin/sh", 0) == 0) break;
            ::usleep(10000);
        }
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, and kill with -1 would signal every process this
        // user may signal. The waitpid removes the dead child from the process table; a sleep it
        // had started ends by itself within a second.
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            int st;
            (void)::waitpid(child_, &st, 0);
        }
    }
    pid_t child_ = -1;
};

TEST_F(PsTest, ListsEveryProcessWithItsWholeCommandLine) {
    for (const char *opt : {"-I", "-Iwww", "-w"}) {
        SCOPED_TRACE(opt);
        auto r = RunProgram({kPs, opt});
        ASSERT_EQ(r.status, 0) << r.err;
        auto lines = Lines(r.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"PID", "COMMAND"}));
        int found = 0;
        for (const auto &line : lines) {
            auto w = Words(line);
            if (!w.empty() && w[0] == std::to_string(child_)) {
                ++found;
                // The process id is the first word, so find hits it and the rest of the line is
                // compared exactly, spaces included. The arguments are joined by single spaces and
                // the line feed becomes '?', which keeps each process on one line.
                EXPECT_EQ(line.substr(line.find(w[0]) + w[0].size()),
                          " /bin/sh -c while :; do sleep 1; done name?with-feed");
            }
        }
        // Exactly one line may carry the child's id; a command line broken at its line feed or a
        // process listed twice must not pass.
        EXPECT_EQ(found, 1);
        // The test program itself is listed with its id first.
        bool self = false;
        for (const auto &line : lines) self = self || Words(line).at(0) == std::to_string(::getpid());
        EXPECT_TRUE(self);
    }
}

// "-Iwww" is accepted but "-Ix" is not, so a matching first letter is not enough for an option.
TEST(Ps, RefusesOtherOptions) {
    for (const char *opt : {"-ef", "aux", "-", "-Ix"}) {
        SCOPED_TRACE(opt);
        auto r = RunProgram({kPs, opt});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
