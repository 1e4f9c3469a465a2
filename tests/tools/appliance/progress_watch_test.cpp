// The front end's reading of the progress record and its names for result codes.
#include "tools/appliance/progress_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace {

using appliance::ProgressRecord;

// Checks how a progress record, a letter and a number each closed by a colon, is parsed, judged
// final, turned into a result code and message key, and drawn. The first tests pass literal
// records to the individual functions. The later ones share a fixture that writes records to a
// temporary file, which ReadProgressFile or ProgressWatcher then reads, so the order of the writes
// within a test matters.
TEST(ProgressRecord, ParsesWhatTheWriterLeaves) {
    struct Case {
        const char *text;
        char letter;
        int value;
    };
    const Case cases[] = {
        {"A:0:      ", 'A', 0},
        {"A:0:        ", 'A', 0},  // a shorter record over a longer one
                                   // leaves bytes behind
        {"P:40:      ", 'P', 40},
        {"C:-26:      ", 'C', -26},
        {"R:0:      6:      ", 'R', 0},
        {"P:100:", 'P', 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = appliance::ParseProgressRecord(c.text);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->letter, c.letter);
        EXPECT_EQ(r->value, c.value);
    }
    // The number needs its closing colon: "P:40" is refused although "P:100:" above is accepted.
    // An empty or partly numeric value and a lowercase or absent letter are refused as well.
    for (const char *bad : {"", "P", "P:", "P:40", "P::", "P:4x:", "p:1:", ":1:2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(appliance::ParseProgressRecord(bad).has_value());
    }
}

TEST(ProgressRecord, FinalRecordsAndTheirCodes) {
    // A record can be final through its letter, as with R 0, or through a negative value, as with
    // P -16. Reaching 100 is not enough: C 100 is still not final.
    EXPECT_TRUE(appliance::IsFinalRecord({'R', 0}));
    EXPECT_TRUE(appliance::IsFinalRecord({'P', -16}));
    EXPECT_FALSE(appliance::IsFinalRecord({'A', 0}));
    EXPECT_FALSE(appliance::IsFinalRecord({'C', 100}));
    // The code is the value without its minus sign, so -16 becomes 16.
    EXPECT_EQ(appliance::ResultCode({'P', -16}), 16);
    EXPECT_EQ(appliance::ResultCode({'R', 0}), 0);
}

TEST(MessageKeys, EveryCodeHasItsKey) {
    const char *expected[51];
    // Every slot starts as the unknown key, so codes absent from the table below, such as 14 or
    // 50, are expected to give that key rather than null.
    for (auto &k : expected) k = "error_update_unknown";
    const std::pair<std::vector<int>, const char *> named[] = {
        {{0}, "upgrade_success"},
        {{1, 2, 3}, "error_dirop"},
        {{4, 5, 18, 19}, "error_bootmediaop"},
        {{6}, "error_read_ver"},
        {{7}, "error_read_patch_ver"},
        {{8}, "error_read_mod"},
        {{9}, "error_read_patch_mod"},
        {{10}, "error_version"},
        {{11}, "error_model"},
        {{12}, "error_company"},
        {{13, 26, 33}, "error_patch"},
        {{15}, "error_bkp_bootmedia"},
        {{16}, "error_bootmedia_space"},
        {{23}, "error_memory"},
        {{24}, "error_reboot"},
        {{25}, "error_ha_remote"},
        {{32, 34, 35}, "error_mkfs"},
        {{41}, "error_apply_lock"},
        {{46}, "error_download"},
        {{48}, "error_upgrade_local_volume_abnormal"},
        {{49}, "error_ha_is_not_healthy"},
    };
    for (const auto &[codes, key] : named)
        for (int code : codes) expected[code] = key;
    for (int code = 0; code <= 50; ++code) {
        SCOPED_TRACE(code);
        ASSERT_NE(appliance::MessageKey(code), nullptr);
        EXPECT_STREQ(appliance::MessageKey(code), expected[code]);
    }
    // Just outside 0 to 50 the result is null, so a caller must check it before using it as a
    // string.
    EXPECT_EQ(appliance::MessageKey(-1), nullptr);
    EXPECT_EQ(appliance::MessageKey(51), nullptr);
}

TEST(ProgressRecord, RendersABarOrTheFailure) {
    // The second argument is the bar's width in cells: 40% of 10 fills four. The percentage is
    // padded to three places, which keeps the line length steady.
    EXPECT_EQ(appliance::RenderProgress({'P', 40}, 10), "[P] [####------]  40%  boot partition");
    EXPECT_EQ(appliance::RenderProgress({'R', 0}, 4), "[R] [----]   0%  result");
    // A negative value replaces the bar with the positive code and its key.
    EXPECT_EQ(appliance::RenderProgress({'C', -26}), "[C] failed with code 26 (error_patch)");
}

class ProgressFileTest : public ::testing::Test {
protected:
    void Write(const std::string &text) {
        // Opened without O_TRUNC, so a shorter text leaves the tail of a longer one: "garbage"
        // over the 11 bytes of "P:60:      " keeps the last four spaces.
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    vos_test::ScopedTempDir dir_;
    // Must stay below dir_, because members are initialised in declaration order and this one uses
    // the directory.
    const std::string path_ = dir_.Join("update.progress");
};

TEST_F(ProgressFileTest, ReadsUnderASharedLockAndReportsABusyWriter) {
    ProgressRecord r;
    // Has to run before the first Write, which creates the file.
    EXPECT_EQ(appliance::ReadProgressFile(path_, &r), appliance::ProgressRead::kMissing);
    Write("P:60:      ");
    ASSERT_EQ(appliance::ReadProgressFile(path_, &r), appliance::ProgressRead::kOk);
    EXPECT_EQ(r, (ProgressRecord{'P', 60}));

    // flock locks belong to the open file description, so this separate open conflicts with the
    // reader's own even within one process.
    int writer = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    EXPECT_EQ(appliance::ReadProgressFile(path_, &r, 2), appliance::ProgressRead::kBusy);
    ASSERT_EQ(flock(writer, LOCK_SH), 0);  // another reader does not keep us out
    EXPECT_EQ(appliance::ReadProgressFile(path_, &r, 2), appliance::ProgressRead::kOk);
    // Closing the only descriptor of this open also drops its lock.
    close(writer);
    Write("garbage");
    EXPECT_EQ(appliance::ReadProgressFile(path_, &r), appliance::ProgressRead::kUnreadable);
}

// What `use` prints to the stream it is given.
std::string Printed(const std::function<void(FILE *)> &use) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (out == nullptr) {
        ADD_FAILURE() << "open_memstream: " << std::strerror(errno);
        return "";
    }
    use(out);
    // The stream must be closed before buf and len are read, since open_memstream only guarantees
    // them after a flush or close. The buffer is then ours to free.
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

TEST_F(ProgressFileTest, WatcherDrawsChangesAndPrintsTheResult) {
    const std::string text = Printed([&](FILE *out) {
        appliance::ProgressWatcher w(path_, out);
        Write("A:10:      ");
        EXPECT_FALSE(w.Poll());
        EXPECT_FALSE(w.Poll());  // unchanged: not drawn again
        // Poll returns true once it sees a final record; the negative value makes this one final
        // although its letter is P.
        Write("P:-16:      ");
        EXPECT_TRUE(w.Poll());
        EXPECT_EQ(w.Finish(), 16);
    });
    // One character comes before the bar, hence position 1. Three filled cells at 10% also require
    // a default width well above ten, where only one would be filled.
    EXPECT_EQ(text.find("[A] [###"), 1u) << text;
    // The search starts at 2 to skip the first drawing, so a match would be a second one.
    EXPECT_EQ(text.find("[A]", 2), std::string::npos) << "redrawn without a change: " << text;
    EXPECT_NE(text.find("[P] failed with code 16 (error_bootmedia_space)"), std::string::npos) << text;
    EXPECT_NE(text.find("\nresult 16: error_bootmedia_space\n"), std::string::npos) << text;
}

// The message names the file as the caller shows it (the path inside an appliance), not
// the host's way to it.
TEST_F(ProgressFileTest, WatcherWithoutAFinalRecordSaysSo) {
    struct Case {
        const char *record;  // nullptr: no file
        const char *said;
    };
    // The order matters: the second case unlinks the file that the first one wrote, and asserts
    // that this succeeds.
    const Case cases[] = {
        {"C:70:      ",
         "\nno result in /tmp/update.progress: the last record is C 70, not a final "
         "one\n"},
        {nullptr, "\nno result in /tmp/update.progress: the program wrote no progress record\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        if (c.record)
            Write(c.record);
        else
            ASSERT_EQ(::unlink(path_.c_str()), 0);
        // Finish is called without any Poll before it, so it has to read the file itself. It
        // returns -1 when there is no final record, which cannot be confused with the codes 0 to
        // 50.
        const std::string text = Printed([&](FILE *out) {
            EXPECT_EQ(appliance::ProgressWatcher(path_, out, "/tmp/update.progress").Finish(), -1);
        });
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_EQ(text.find(path_), std::string::npos) << text;
    }
}

}  // namespace
