// Every writer of configuration files either replaces the file with a complete new copy or
// leaves it exactly as it was: these tests make the write, the sync, the change of owner
// or mode, the close or the rename fail and look at what is left behind.
#include "corelib/file_rewrite.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "corelib/err.h"
#include "corelib/file_kv.h"
#include "corelib/file_line.h"
#include "corelib/file_section.h"
#include "corelib/sz_hash.h"
#include "tests/support/file_fixture.h"

namespace {

using vos_test::Fault;
using vos_test::FileContainsExactly;

// Holds something for each kind of change: key k to set, a to remove, section [s] to edit, [t] to
// remove and the line x=2 to replace, delete or anchor on. Key z, section [n] and the line y=1 are
// absent, so writing them adds text. Renaming an entry here can turn a writer into one that
// changes nothing.
constexpr const char *kSettings =
    "# settings\n"
    "[s]\n"
    "k=old\n"
    "a=1\n"
    "[t]\n"
    "x=2\n";

// A hash with one entry, freed when the operation is done.
int WithHash(const char *key, const char *value, const std::function<int(VLIBSzHash *)> &use) {
    // The result -100 for a failed setup is below 1, so the test that expects success cannot
    // mistake it for a finished write.
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    if (!h || VLIBCSzHashSetValue(&h, key, value) < 0) return -100;
    const int r = use(h);
    VLIBCSzHashFree(h);
    return r;
}

struct Writer {
    const char *name;
    bool in_place;  // appends to the file itself instead of replacing it
    // The key writers record 0x0B00 here and the section and line writers 0x0A00. The fault table
    // cannot hold one code for a failed read, so this field supplies it.
    int read_code;  // code recorded when reading the old file fails
    // Gives at least 1 on success and at most 0 on failure, so one check fits all writers. "set
    // section value" adds 1 for this reason: its 0 for success becomes 1, and its -1 for failure
    // becomes 0.
    std::function<int(const char *path)> run;
};

// VLIBCFileAddLine() appears twice because it has two ways of working: with an anchor line such as
// "x=" it replaces the file, and with a null anchor and kFileLineAfter it appends in place. A new
// writer needs its in_place flag set to match, since that decides which faults are tried on it.
const Writer kWriters[] = {
    {"set key value", false, 0x0B00,
     [](const char *p) { return VLIBCFileSetKeyValue(p, "k", "new", nullptr); }},
    {"set key value (append)", false, 0x0B00,
     [](const char *p) { return VLIBCFileSetKeyValue(p, "z", "new", nullptr); }},
    {"remove key", false, 0x0B00, [](const char *p) { return VLIBCFileRemoveKey(p, "a"); }},
    {"set keys", false, 0x0B00,
     [](const char *p) {
         return WithHash("k", "new", [p](VLIBSzHash *h) { return VLIBCFileSetKeys(p, h, nullptr, nullptr); });
     }},
    {"set section", false, 0x0A00,
     [](const char *p) {
         return WithHash("b", "2",
                         [p](VLIBSzHash *h) { return VLIBCFileSetSection(p, "s", nullptr, h, nullptr); });
     }},
    {"remove section", false, 0x0A00, [](const char *p) { return VLIBCFileRemoveSection(p, "t"); }},
    {"set section value", false, 0x0A00,
     [](const char *p) { return VLIBCFileSetSectionValue(p, "s", "k", "v", "%s=%s\n") + 1; }},
    {"set line", false, 0x0A00, [](const char *p) { return VLIBCFileSetLine(p, "x=", "x=3", 0); }},
    {"delete line", false, 0x0A00, [](const char *p) { return VLIBCFileSetLine(p, "x=", nullptr, 0); }},
    {"add line", false, 0x0A00, [](const char *p) { return VLIBCFileAddLine(p, "x=", "y=1", 0); }},
    {"add section", true, 0x0A00,
     [](const char *p) {
         return WithHash("b", "2", [p](VLIBSzHash *h) { return VLIBCFileAddSection(p, "n", h, nullptr); });
     }},
    {"append line", true, 0x0A00,
     [](const char *p) { return VLIBCFileAddLine(p, nullptr, "y=1", kFileLineAfter); }},
};

// Adds nothing of its own; dir(), Path() and Write() come from the base fixture.
class FileRewriteTest : public vos_test::TempDirTest {};

TEST_F(FileRewriteTest, EveryWriterChangesTheFileWhenNothingFails) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = Write("settings.conf", kSettings);
        // The writer runs in a child process, so an injected fault cannot affect the test itself.
        // Variables changed in the lambda stay in the child; what comes back is the result, the
        // error code and whatever happened on disk.
        const vos_test::ChildOutcome out =
            vos_test::RunWithFault(Fault::kNone, [&] { return w.run(path.c_str()); });
        ASSERT_TRUE(out.ran);
        EXPECT_GE(out.result, 1);
        EXPECT_NE(vos_test::ReadTextFile(path), kSettings);
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"settings.conf"}));
    }
}

TEST_F(FileRewriteTest, AFailedStepLeavesTheTargetByteForByte) {
    struct FaultCase {
        Fault fault;
        int code;
        // Appending in place makes no temporary file and renames nothing, so only the write, sync
        // and read faults are tried on such writers. They must still leave the old bytes, which
        // means that text already appended has to be taken back when the write or the sync fails.
        bool applies_in_place;
    };
    // kLink shares 0x2800 with kRename, as both are failures to put the finished copy under its
    // name. The 0 beside kRead is not an expected code; the loop uses the writer's read_code in
    // its place.
    static const FaultCase kFaults[] = {
        {Fault::kWrite, 0x0B00, true},   {Fault::kCreateTemp, 0x0900, false}, {Fault::kFsync, 0x0B00, true},
        {Fault::kFchown, 0x0B00, false}, {Fault::kFchmod, 0x0B00, false},     {Fault::kClose, 0x0B00, false},
        {Fault::kRename, 0x2800, false}, {Fault::kLink, 0x2800, false},       {Fault::kRead, 0, true},
    };
    for (const Writer &w : kWriters) {
        for (const FaultCase &f : kFaults) {
            if (w.in_place && !f.applies_in_place) continue;
            SCOPED_TRACE(std::string(w.name) + " with failing " + vos_test::FaultName(f.fault));
            const std::string path = Write("settings.conf", kSettings);
            const vos_test::ChildOutcome out =
                vos_test::RunWithFault(f.fault, [&] { return w.run(path.c_str()); });
            ASSERT_TRUE(out.ran);
            EXPECT_LE(out.result, 0);  // "set section value" reports 0 + 1 on success, 0 on failure
            EXPECT_EQ(out.code, f.fault == Fault::kRead ? w.read_code : f.code);
            EXPECT_TRUE(FileContainsExactly(path, kSettings));
            // A named temporary file that outlived the failure would show up here as a second
            // entry.
            EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"settings.conf"}));
        }
    }
}

// Where the file system refuses unnamed files, every writer works as before through a
// temporary file named from the start, and leaves none behind.
TEST_F(FileRewriteTest, EveryWriterWorksWithoutUnnamedFiles) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = Write("settings.conf", kSettings);
        const vos_test::ChildOutcome out =
            vos_test::RunWithFault(Fault::kNoTmpfile, [&] { return w.run(path.c_str()); });
        ASSERT_TRUE(out.ran);
        EXPECT_GE(out.result, 1);
        EXPECT_NE(vos_test::ReadTextFile(path), kSettings);
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"settings.conf"}));
    }
}

TEST_F(FileRewriteTest, ARewriteKeepsOwnerGroupAndModeBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const std::string path = Write("settings.conf", kSettings);
        ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
        // The mode is set after the owner because chown() may clear set-ID bits. 02640 includes
        // the set-group-ID bit, so a writer that restored only the nine permission bits would fail
        // the check below.
        ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
        ASSERT_GE(w.run(path.c_str()), 0);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_NE(vos_test::ReadTextFile(path), kSettings);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
        EXPECT_EQ(st.st_mode & 07777, 02640u);
    }
}

TEST_F(FileRewriteTest, AFullFileSystemLeavesTheTargetByteForByte) {
    // A private mount namespace in a child, so the small file system vanishes with it.
    const std::string mnt = Path("small");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // The old file takes 4 + 5000 + 7 = 5011 bytes, which is two pages of 4 KiB and so all of the
    // 8k mounted below. The new copy needs 5005 + 2 + 3000 + 1 = 8008 bytes while the old one
    // still exists, so its write must run out of space.
    const std::string content = "pad=" + std::string(5000, 'p') + "\nk=old\n";
    // Lies outside 0 to 15, the range of the check bits, so a skipped setup cannot be read as a
    // test result.
    constexpr int kCannotMount = -100;
    const vos_test::ChildOutcome out = vos_test::RunWithFault(Fault::kNone, [&]() -> int {
        // Mounts may be shared between namespaces, so "/" is first made private, recursively;
        // without that step the tmpfs could also appear outside the child. The order matters: the
        // change of propagation must come after unshare() and before the new mount.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k") != 0)
            return kCannotMount;
        const std::string path = mnt + "/settings.conf";
        if (FILE *f = std::fopen(path.c_str(), "we")) {
            const bool written = std::fputs(content.c_str(), f) >= 0;
            // Buffered text may reach the file only at fclose(), so its result counts as much as
            // that of fputs(). It stands first in the condition so that the stream is closed even
            // when the write failed.
            if (std::fclose(f) != 0 || !written) return kCannotMount;
        } else {
            return kCannotMount;
        }
        const int r = VLIBCFileSetKeyValue(path.c_str(), "k", std::string(3000, 'n').c_str(), nullptr);
        // Report what is left, as seen inside the namespace: one bit per check.
        int seen = r == -1 ? 1 : 0;
        if (VLIBCErrGet() == 0x0B00) seen |= 2;
        if (vos_test::ReadTextFile(path) == content) seen |= 4;
        if (vos_test::DirHoldsExactly(mnt, {"settings.conf"})) seen |= 8;
        return seen;
    });
    ASSERT_TRUE(out.ran);
    if (out.result == kCannotMount) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    EXPECT_EQ(out.result & 1, 1) << "the set did not fail";
    EXPECT_EQ(out.result & 2, 2) << "code 0x" << std::hex << out.code;
    EXPECT_EQ(out.result & 4, 4) << "the target changed";
    EXPECT_EQ(out.result & 8, 8) << "a temporary file was left";
}

TEST_F(FileRewriteTest, CommitReplacesTheTargetWithTheOwnerAsked) {
    const std::string path = Write("f", "old\n");
    // 0604 is an unlikely default, so finding it again shows that the mode was taken from the old
    // file.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    vlibc::FileOwner owner;
    ASSERT_EQ(vlibc::OwnerForRewrite(path.c_str(), &owner), 0);
    EXPECT_EQ(owner.mode, 0604u);
    vlibc::FileRewrite rw;
    ASSERT_EQ(rw.Begin(path, owner), 0);
    std::fputs("new\n", rw.out());
    EXPECT_EQ(rw.Commit(), 0);
    // Commit() ends the use of the stream, so a caller must not write through an earlier copy of
    // this pointer.
    EXPECT_EQ(rw.out(), nullptr);
    EXPECT_TRUE(FileContainsExactly(path, "new\n"));
    EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"f"}));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // The mode for a file that does not exist yet depends on the umask. Fixing it at 022 makes the
    // expected value certain: 0666 without 022 is 0644. The old mask is put back at once because
    // it belongs to the whole process.
    const mode_t old = ::umask(022);
    EXPECT_EQ(vlibc::OwnerForRewrite(Path("new").c_str(), &owner), 0);
    ::umask(old);
    EXPECT_EQ(owner.mode, 0644u);
    // With no old file there is no owner or group to carry over.
    EXPECT_FALSE(owner.set_ids);
    EXPECT_EQ(vlibc::OwnerForRewrite(dir().c_str(), &owner), vlibc::kErrOpen);
}

// A crash while the new contents are written cannot leave a temporary file behind: it has
// no name until Commit() links it, just before the rename.
TEST_F(FileRewriteTest, TheTemporaryFileHasNoNameUntilCommit) {
    // Tells a file system without O_TMPFILE apart from a real failure, since the fallback to a
    // named file would break the checks below. The probe has no name, so it adds no entry to the
    // directory.
    const vlibc::UniqueFd probe(::open(dir().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(probe) << "the file system of " << dir() << " has no O_TMPFILE (set TMPDIR elsewhere)";
    const std::string path = Write("f", "old\n");
    {
        // The inner scope ends without Commit(), so the destructor has to drop the new text and
        // leave the target alone.
        vlibc::FileRewrite rw;
        ASSERT_EQ(rw.Begin(path, vlibc::FileOwner::New(0644)), 0);
        std::fputs("dropped\n", rw.out());
        // Pushes the text out of the stdio buffer, so the directory is examined when the unnamed
        // file really has contents.
        ASSERT_EQ(std::fflush(rw.out()), 0);
        EXPECT_EQ(rw.temp_path(), "");
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"f"}));
    }
    EXPECT_TRUE(FileContainsExactly(path, "old\n"));
    vlibc::FileRewrite rw;
    ASSERT_EQ(rw.Begin(path, vlibc::FileOwner::New(0640)), 0);
    std::fputs("new\n", rw.out());
    EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"f"}));
    EXPECT_EQ(rw.Commit(), 0);
    EXPECT_TRUE(FileContainsExactly(path, "new\n"));
    EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"f"}));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Commit() gives the file a temporary name and renames that over the target, so one link must
    // remain; a count of 2 would mean that a second name was left somewhere.
    EXPECT_EQ(st.st_nlink, 1u);
}

// Without O_TMPFILE the temporary file is "PATH.XXXXXX" from the start, as it always was,
// and a dropped rewrite removes it.
TEST_F(FileRewriteTest, WithoutUnnamedFilesTheTemporaryFileIsNamedAtOnce) {
    const std::string path = Write("f", "old\n");
    const vos_test::ChildOutcome out = vos_test::RunWithFault(Fault::kNoTmpfile, [&]() -> int {
        int seen = 0;  // one bit per check, as seen in the child
        {
            vlibc::FileRewrite rw;
            if (rw.Begin(path, vlibc::FileOwner::New(0644)) != 0) return -1;
            const std::string temp = rw.temp_path();
            // Seven more characters are the dot and the six that replace XXXXXX: for a path of 10
            // characters the temporary one has 17. The prefix comparison includes the dot.
            if (temp.size() == path.size() + 7 && temp.compare(0, path.size() + 1, path + ".") == 0)
                seen |= 1;
            // Cuts off the directory and the slash after it, because the listing is compared by
            // bare file names.
            if (vos_test::DirHoldsExactly(dir(), {"f", temp.substr(dir().size() + 1)})) seen |= 2;
        }
        // Checked after the block has closed, when the destructor of the uncommitted rewrite has
        // already run.
        if (vos_test::DirHoldsExactly(dir(), {"f"}) && vos_test::ReadTextFile(path) == "old\n") seen |= 4;
        vlibc::FileRewrite rw;
        if (rw.Begin(path, vlibc::FileOwner::New(0644)) != 0) return -1;
        std::fputs("new\n", rw.out());
        if (rw.Commit() == 0 && vos_test::ReadTextFile(path) == "new\n" &&
            vos_test::DirHoldsExactly(dir(), {"f"}))
            seen |= 8;
        return seen;
    });
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(out.result & 1, 1) << "the temporary file is not named PATH.XXXXXX";
    EXPECT_EQ(out.result & 2, 2) << "the temporary file is not in the directory under its name";
    EXPECT_EQ(out.result & 4, 4) << "a dropped rewrite left something or changed the target";
    EXPECT_EQ(out.result & 8, 8) << "the commit did not replace the target cleanly";
}

// A file made with CreateWhole appears with all its text or not at all: while it is written
// it has no name (or, without O_TMPFILE, a temporary one that is removed), and an existing
// file is never touched.
TEST_F(FileRewriteTest, CreateWholeMakesTheFileOnlyWhenComplete) {
    for (const Fault fault : {Fault::kNone, Fault::kNoTmpfile}) {
        SCOPED_TRACE(fault == Fault::kNone ? "unnamed file" : "named temporary file");
        const std::string path = dir() + "/update.progress";
        (void)::unlink(path.c_str());
        const vos_test::ChildOutcome out = vos_test::RunWithFault(fault, [&]() -> int {
            // Starts as true so that the call has to clear it. For the second creation it is false
            // and the call has to set it, so both answers are proved to be written by
            // CreateWhole().
            bool existed = true;
            if (vlibc::CreateWhole(path, "A:0:      ", 0644, &existed) != 0 || existed) return 1;
            if (!vos_test::DirHoldsExactly(dir(), {"update.progress"})) return 2;
            if (vos_test::ReadTextFile(path) != "A:0:      ") return 3;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != (0644 & vlibc::CreationMode()))
                return 4;
            // A second creation finds the file and leaves it alone.
            if (vlibc::CreateWhole(path, "other", 0644, &existed) != 0 || !existed) return 5;
            if (vos_test::ReadTextFile(path) != "A:0:      ") return 6;
            return vos_test::DirHoldsExactly(dir(), {"update.progress"}) ? 0 : 7;
        });
        ASSERT_TRUE(out.ran);
        EXPECT_EQ(out.result, 0)
            << "1 not created, 2 something else left, 3 wrong text, 4 wrong mode, "
               "5 existing file not seen, 6 existing file changed, 7 left after the second";
    }
}

// The directory cannot take a file: nothing is made and the caller hears why.
TEST_F(FileRewriteTest, CreateWholeInAMissingDirectoryFailsLeavingNothing) {
    bool existed = true;
    EXPECT_EQ(vlibc::CreateWhole(dir() + "/missing/f", "x", 0644, &existed), vlibc::kErrOpen);
    // The flag started as true, so it must be cleared on the failure path as well.
    EXPECT_FALSE(existed);
    EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {}));
}

}  // namespace

namespace {

TEST_F(FileRewriteTest, ReplaceFileContentsNamesTheFailedStep) {
    // Longer than the 16 bytes the write fault allows.
    static constexpr const char *kClock = "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n";
    // The step "-" stands for a null failed_step(). It is expected on success and also for
    // kCreateTemp, where the failure comes before there is a file to work on and only the code
    // tells of it.
    struct Case {
        Fault fault;
        int code;
        const char *step;
    } cases[] = {
        {Fault::kNone, 0, "-"},
        {Fault::kWrite, 0x0B00, "write"},
        {Fault::kFsync, 0x0B00, "fsync"},
        {Fault::kFchown, 0x0B00, "fchown"},
        {Fault::kFchmod, 0x0B00, "fchmod"},
        {Fault::kClose, 0x0B00, "close"},
        {Fault::kRename, 0x2800, "rename"},
        {Fault::kCreateTemp, 0x0900, "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(vos_test::FaultName(c.fault));
        const std::string path = Write("TZ", "UTC0\n");
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        // The child reports the step (its index in kSteps) and the code in one number.
        static const std::string kSteps[] = {"-", "write", "fsync", "fchown", "fchmod", "close", "rename"};
        const vos_test::ChildOutcome out = vos_test::RunWithFault(c.fault, [&] {
            vlibc::FileRewrite rw;
            const int code = vlibc::ReplaceFileContents(path.c_str(), kClock, &rw);
            // Building a std::string from a null pointer is undefined, so null is replaced before
            // the comparison.
            const std::string step = rw.failed_step() ? rw.failed_step() : "-";
            int index = 0;
            while (index < 7 && kSteps[index] != step) ++index;
            // The codes stay below 0x10000, so both values fit in one int. A failed rename has
            // index 6 and code 0x2800, which gives 0x62800; the division below returns 6 and the
            // remainder 0x2800.
            return index * 0x10000 + code;
        });
        ASSERT_TRUE(out.ran);
        EXPECT_EQ(kSteps[out.result / 0x10000], c.step);
        EXPECT_EQ(out.result % 0x10000, c.code);
        if (c.code == 0) {
            EXPECT_TRUE(FileContainsExactly(path, kClock));
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        } else {
            EXPECT_TRUE(FileContainsExactly(path, "UTC0\n"));
        }
        EXPECT_TRUE(vos_test::DirHoldsExactly(dir(), {"TZ"}));
    }
}

TEST_F(FileRewriteTest, CopyStreamCopiesEveryByteOrSaysWhichSideFailed) {
    // The explicit length 4 keeps the zero byte, which would otherwise end the string after "a". A
    // copy that treated its data as C strings would lose text there. With the 20000 characters
    // added, 20004 bytes must arrive.
    const std::string bytes = std::string("a\0b\n", 4) + std::string(20000, 'x');  // longer than one read
    const std::string from = Write("from", bytes);
    struct Case {
        const char *name;
        std::string in;   // read from
        std::string out;  // written to
        int code;
    } cases[] = {
        {"copy", from, Path("to"), 0},
        {"unreadable source (a directory)", dir(), Path("to"), vlibc::kErrRead},
        {"full target", from, "/dev/full", vlibc::kErrWrite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vlibc::UniqueFile in(std::fopen(c.in.c_str(), "re"));
        // /dev/full opens normally and refuses writes with "no space left", so the failure appears
        // during the copy and not here.
        vlibc::UniqueFile out(std::fopen(c.out.c_str(), "we"));
        ASSERT_TRUE(in && out);
        EXPECT_EQ(vlibc::CopyStream(in.get(), out.get()), c.code);
        if (c.code == vlibc::kErrWrite) {
            // Because the error flag stays set, code that later checks the stream can still learn
            // that the output is incomplete.
            EXPECT_TRUE(std::ferror(out.get())) << "the failed write stays on the stream";
        }
        if (c.code == 0) {
            // The last bytes may still be in the buffer of the output stream, so they are flushed
            // before the file is read back by name.
            ASSERT_EQ(std::fflush(out.get()), 0);
            EXPECT_TRUE(FileContainsExactly(c.out, bytes));
        }
    }
}

}  // namespace
