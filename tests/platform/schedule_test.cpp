// Crontab schedule entries, run inside a virtual appliance (fixed /etc/crontab and
// /var/run/crond.pid paths).
#include "platform/schedule.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/text_cat.h"
#include "tests/support/updater_appliance.h"

namespace {

// An entry of another job that every edit must leave as it is. It ends with a newline, so test
// lines can be joined directly before or behind it.
constexpr const char *kForeign = "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";

class ScheduleTest : public updater_e2e::UpdaterApplianceTest {
protected:
    // A skip in the base class only returns from the base SetUp, so it is asked for here before an
    // appliance is started. The description holds neither a crontab nor a crond.pid; tests write
    // the ones they need.
    void SetUp() override {
        UpdaterApplianceTest::SetUp();
        if (IsSkipped()) return;
        appliance::Description desc;
        desc.files.push_back(appliance::File("/var/run/.keep", ""));
        Start(desc, std::nullopt);
    }

    // Mode 0600 differs from the 0644 that the layout test expects after an edit, so that check
    // shows that the editor sets the mode. A failed ASSERT leaves only this helper, and the
    // calling test runs on.
    void Crontab(const std::string &text) { ASSERT_TRUE(app_->WriteFile("/etc/crontab", text, 0600)); }

    // Runs fn inside; its stdout is returned.
    std::string Inside(const std::function<int()> &fn, int want_exit = 0) {
        const appliance::RunResult r = app_->RunFunction(fn);
        app_->PumpCaptures(20);
        // Callbacks return 0 for success and other numbers for the step that failed, so the exit
        // code in the failure message tells which one it was.
        EXPECT_EQ(r.exit_code, want_exit) << r.Describe();
        return r.out;
    }
};

// A record as one line of text, for comparing in the test process.
std::string Describe(const VEXASCHEDULE &s) {
    // Room for the long commands used below, which run to more than 1000 characters, plus the
    // numbers; snprintf would cut a longer text but still end it.
    char buf[1200];
    std::snprintf(buf, sizeof buf, "days=%d first=%d interval=%d last=%d minute=%d runs=%d cmd=%s",
                  s.weekdays, s.first_hour, s.interval, s.last_hour, s.minute, s.runs_per_day, s.command);
    return buf;
}

// VEXAScheduleGet(text) inside: "<result> <record>" or "<result> err=0x...".
std::function<int()> GetPrinter(std::string text) {
    // The text is captured by value because the returned function runs after this parameter is
    // gone.
    return [text] {
        VEXASCHEDULE s;
        std::memset(&s, 0, sizeof s);
        // With the code cleared first, "err=0x0000" in a result means that the call set none. That
        // is how a malformed line (-1, code 0) is told from a command that is not found (0, code
        // 0x2000).
        VLIBCErrSetCode(0);
        const int r = VEXAScheduleGet(text.c_str(), &s);
        if (r == 1)
            std::printf("1 %s", Describe(s).c_str());
        else
            std::printf("%d err=0x%04X", r, VLIBCErrGet());
        return 0;
    };
}

TEST_F(ScheduleTest, ReadsScheduleLines) {
    struct Case {
        const char *line;
        const char *want;
    };
    // Days are bits with Sunday as bit 0: "1,5" is 2 + 32 = 34 and "*" is 127. In "1,7,9" only day
    // 1 counts, giving 2, and the read still succeeds. "1-23/2" runs at 1, 3, ... 23, so (23 - 1)
    // / 2 + 1 = 12 times. A single hour gives interval 0 with last equal to first. The record
    // keeps the command without its arguments, so "--flag" is gone.
    const Case cases[] = {
        {"0\t3\t*\t*\t*\troot\t/path/job --flag",
         "1 days=127 first=3 interval=0 last=3 minute=0 runs=1 cmd=/path/job"},
        {"30\t1-23/2\t*\t*\t1,5\troot\t/path/job",
         "1 days=34 first=1 interval=2 last=23 minute=30 runs=12 cmd=/path/job"},
        {"5\t7\t*\t*\t1,7,9\troot\t/path/job",
         "1 days=2 first=7 interval=0 last=7 minute=5 runs=1 cmd=/path/job"},
        {"0\t100\t*\t*\t*\troot\t/path/job", "-1 err=0x0000"},
        {"0\t24\t*\t*\t*\troot\t/path/job", "-1 err=0x0000"},
        {"broken /path/job", "-1 err=0x0000"},
        {"0\t3\t*\t*\t*\troot\t/other/job", "0 err=0x2000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Crontab(std::string(kForeign) + c.line + "\n");
        EXPECT_EQ(Inside(GetPrinter("/path/job")), c.want);
    }
}

TEST_F(ScheduleTest, ReadFailuresAreLoggedWithTheirReason) {
    // All four jobs share one crontab, so each read also has to get past the bad lines of other
    // jobs: /b/job must report its own hour 24 and not the 100 above it.
    Crontab(
        "0\t100\t*\t*\t*\troot\t/a/job\n0\t24\t*\t*\t*\troot\t/b/job\n5\t7\t*\t*\t1,7,9\troot\t/c/job\n"
        "broken /d/job\n");
    for (const char *job : {"/a/job", "/b/job", "/c/job", "/d/job"}) Inside(GetPrinter(job));
    std::vector<std::string> errors;
    for (const appliance::SyslogLine &l : app_->syslog())
        if (l.priority == LOG_ERR) errors.push_back(l.text);
    const std::vector<std::string> want_starts = {"VEXAScheduleGet(", "VEXAScheduleGet(", "VEXAScheduleGet(",
                                                  "VEXAScheduleGet("};
    // One error for each read, in the order of the calls. /c/job is among them although its read
    // succeeds, because day 9 is logged and then left out.
    ASSERT_EQ(errors.size(), 4u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find("): hour field format error. : 100"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("): hour field exceeded. : "), std::string::npos) << errors[1];
    // Day 7 is skipped silently, day 9 is reported.
    EXPECT_NE(errors[2].find("): wday field exceeded. : 9"), std::string::npos) << errors[2];
    EXPECT_NE(errors[3].find("): wday or hours field from /etc/crontab is empty "), std::string::npos)
        << errors[3];
    // rfind with position 0 can only match at the start, so this is a test for the prefix.
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(want_starts[i], 0), 0u) << errors[i];
}

// Builds a record for the writing calls. The last hour comes before the interval here, unlike in
// the printed form. Fields that are not given, such as runs_per_day, stay 0, and a command longer
// than its field would be cut without notice.
VEXASCHEDULE Schedule(int days, int first, int last, int interval, int minute, const char *cmd) {
    VEXASCHEDULE s;
    std::memset(&s, 0, sizeof s);
    s.weekdays = days;
    s.first_hour = first;
    s.last_hour = last;
    s.interval = interval;
    s.minute = minute;
    std::snprintf(s.command, sizeof s.command, "%s", cmd);
    return s;
}

TEST_F(ScheduleTest, WritesTheLineLayoutAppendingOrReplacing) {
    Crontab(std::string(kForeign) + "0\t4\t*\t*\t*\troot\t/usr/bin/job --old\n" +
            "1\t2\t*\t*\t*\troot\t/x/last\n");
    Inside([] {
        // 34 has bits 1 and 5 set and is written as "1,5"; hours 1 to 23 with interval 2 become
        // "1-23/2". The flag 0 asks for a matching line to be replaced, 1 for a new line in any
        // case.
        VEXASCHEDULE s = Schedule(34, 1, 23, 2, 30, "/usr/bin/job --new");
        if (VEXAScheduleSetNoHup(&s, 0) != 0) return 1;
        VEXASCHEDULE e = Schedule(127, 5, 5, 0, 0, "/usr/bin/every");
        if (VEXAScheduleSetNoHup(&e, 1) != 0) return 2;
        return 0;
    });
    // The command "/usr/bin/job --new" matches no line, so the line is added at the end.
    std::string crontab = File("/etc/crontab");
    EXPECT_EQ(crontab, std::string(kForeign) + "0\t4\t*\t*\t*\troot\t/usr/bin/job --old\n" +
                           "1\t2\t*\t*\t*\troot\t/x/last\n" +
                           "30\t1-23/2\t*\t*\t1,5\troot\t/usr/bin/job --new\n" +
                           "0\t5\t*\t*\t*\troot\t/usr/bin/every\n");

    Inside([] {
        // Same command, other time: the existing line is replaced where it stands.
        VEXASCHEDULE s = Schedule(1 | 64, 6, 6, 0, 15, "/usr/bin/job --new");
        return VEXAScheduleSetNoHup(&s, 0) == 0 ? 0 : 1;
    });
    // 1 | 64 sets bits 0 and 6, written as "0,6", and equal first and last hours give the plain
    // "6". The "every" line added earlier stays behind the replaced one, which shows that the line
    // was not removed and added again at the end.
    EXPECT_EQ(File("/etc/crontab"), std::string(kForeign) + "0\t4\t*\t*\t*\troot\t/usr/bin/job --old\n" +
                                        "1\t2\t*\t*\t*\troot\t/x/last\n" +
                                        "15\t6\t*\t*\t0,6\troot\t/usr/bin/job --new\n" +
                                        "0\t5\t*\t*\t*\troot\t/usr/bin/every\n");
    struct stat st;
    ASSERT_EQ(stat(app_->HostPath("/etc/crontab").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // the editor leaves the crontab readable
}

TEST_F(ScheduleTest, ReplacesAMatchingLineLongerThanTheProbeBuffer) {
    const std::string long_cmd = "/usr/bin/backup --task " + std::string(200, 'x');
    // The command has 223 characters. Its line stands before the foreign one, so a leftover tail
    // of the old line, or a foreign line damaged by the rewrite, would show up in the comparison.
    Crontab("0\t1\t*\t*\t*\troot\t" + long_cmd + "\n" + kForeign);
    Inside([long_cmd] {
        VEXASCHEDULE s = Schedule(2, 3, 3, 0, 45, long_cmd.c_str());
        return VEXAScheduleSetNoHup(&s, 0) == 0 ? 0 : 1;
    });
    // Day mask 2 is bit 1, hence the "1" in the weekday field.
    EXPECT_EQ(File("/etc/crontab"), "45\t3\t*\t*\t1\troot\t" + long_cmd + "\n" + kForeign);
}

TEST_F(ScheduleTest, RefusesALineThatDoesNotFitInsteadOfCuttingIt) {
    // The command fits the record but its line does not fit the line buffer: written cut,
    // cron would run a shortened command. Every way of writing it is refused.
    const std::string long_cmd = "/usr/bin/job --" + std::string(1000, 'x');
    // A line with the same command is already there, so the call with append 0 has something it
    // could replace, and that line must survive the refusal.
    Crontab(std::string(kForeign) + "0\t1\t*\t*\t*\troot\t" + long_cmd + "\n");
    const std::string before = File("/etc/crontab");
    const std::string out = Inside([long_cmd] {
        VEXASCHEDULE s = Schedule(34, 1, 23, 2, 30, long_cmd.c_str());
        std::string results;
        // Two append values and two functions make four attempts. The code is cleared before each
        // one, so every 0x0100 in the result comes from its own call.
        for (int append : {1, 0}) {
            VLIBCErrSetCode(0);
            const int a = VEXAScheduleSetNoHup(&s, append);
            const int a_code = VLIBCErrGet();
            VLIBCErrSetCode(0);
            const int b = VEXAScheduleSet(&s, append);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%d 0x%04X %d 0x%04X;", a, a_code, b, VLIBCErrGet());
            results += buf;
        }
        std::fputs(results.c_str(), stdout);
        return 0;
    });
    EXPECT_EQ(out, "-1 0x0100 -1 0x0100;-1 0x0100 -1 0x0100;");
    EXPECT_EQ(File("/etc/crontab"), before);
    int refused = 0;
    for (const appliance::SyslogLine &l : app_->syslog())
        if (l.text.find("schedule line too long for crontab") != std::string::npos) ++refused;
    // Each of the four attempts must log its refusal once.
    EXPECT_EQ(refused, 4);
}

// The batch forms do what the one-line forms do once per line.
TEST_F(ScheduleTest, BatchFormsMatchTheOneLineForms) {
    // The text mixes what the batch forms must handle alike: matching lines with and without
    // arguments, a commented line, another job, and a last line without a newline.
    const std::string crontab =
        std::string(kForeign) + "0\t1\t*\t*\t1,2\troot\t/sbin/job\n" +
        "# 0\t1\t*\t*\t*\troot\t/sbin/job commented\n" + "30\t2-22/4\t*\t*\t*\troot\t/sbin/job -f\n" +
        "5\t3\t*\t*\t*\troot\t/usr/bin/other\n" + "6\t4\t*\t*\t7\troot\t/sbin/job --last";
    // Count 0 must change nothing, and 4 asks for one more than the three entries that the read
    // below finds in this text. Removing with no match left is a success, so the loop of single
    // calls still returns 0.
    for (int count = 0; count <= 4; ++count) {
        SCOPED_TRACE(count);
        Crontab(crontab);
        Inside([count] {
            for (int i = 0; i < count; ++i)
                if (VEXAScheduleRemoveNoHup("/sbin/job") != 0) return 1;
            return 0;
        });
        // The outcome of the single calls is kept as the expected text; the crontab is then put
        // back, so the batch call starts from the same bytes.
        const std::string one_by_one = File("/etc/crontab");
        Crontab(crontab);
        Inside([count] {
            return VEXAScheduleRemoveFirstNoHup("/sbin/job", static_cast<size_t>(count)) == 0 ? 0 : 1;
        });
        EXPECT_EQ(File("/etc/crontab"), one_by_one);
    }

    // The leading newline ends the last line of the text, which has none. The valid "--after"
    // entry stands behind the unreadable one and must not be in the result.
    Crontab(crontab + "\n0\t100\t*\t*\t*\troot\t/sbin/job --bad\n1\t1\t*\t*\t*\troot\t/sbin/job --after\n");
    const std::string out = Inside([] {
        std::vector<VEXASCHEDULE> found;
        // The result is -1 and yet the vector keeps the records read before the bad line. "1,2"
        // gives days 2 + 4 = 6, and "2-22/4" gives (22 - 2) / 4 + 1 = 6 runs. Day 7 alone leaves
        // days 0, but the line still counts as a record.
        const int r = VEXAScheduleGetAll("/sbin/job", &found);
        std::string text = std::to_string(r);
        for (const VEXASCHEDULE &s : found) text += vos_test::Cat({"|", Describe(s)});
        std::fputs(text.c_str(), stdout);
        return 0;
    });
    // Read up to the line that cannot be read, as VEXAScheduleGet reads each.
    EXPECT_EQ(out,
              "-1|days=6 first=1 interval=0 last=1 minute=0 runs=1 cmd=/sbin/job"
              "|days=127 first=2 interval=4 last=22 minute=30 runs=6 cmd=/sbin/job"
              "|days=0 first=4 interval=0 last=4 minute=6 runs=1 cmd=/sbin/job");

    Crontab(kForeign);
    const std::string appended = Inside([] {
        const VEXASCHEDULE ok[] = {Schedule(34, 1, 23, 2, 30, "/bin/a"), Schedule(127, 5, 5, 0, 0, "/bin/b")};
        // The first record is valid and the second has no days. The batch is checked as a whole:
        // "/bin/c" must not reach the file either.
        const VEXASCHEDULE bad[] = {Schedule(127, 5, 5, 0, 0, "/bin/c"), Schedule(0, 1, 1, 0, 0, "/bin/d")};
        // The two calls may run in either order, as they are arguments of one printf. The outcome
        // is the same because the refused batch writes nothing.
        std::printf("%d %d", VEXAScheduleAppendNoHup(ok, 2), VEXAScheduleAppendNoHup(bad, 2));
        return 0;
    });
    EXPECT_EQ(appended, "0 -1");
    EXPECT_EQ(File("/etc/crontab"), std::string(kForeign) + "30\t1-23/2\t*\t*\t1,5\troot\t/bin/a\n" +
                                        "0\t5\t*\t*\t*\troot\t/bin/b\n");
}

TEST_F(ScheduleTest, RefusesInvalidSchedules) {
    struct Case {
        VEXASCHEDULE s;
        const char *logged;  // the error line after "VEXAScheduleSetNoHup(N): "
    };
    // Each record breaks one rule: days outside 1 to 127, a last hour before the first, an hour of
    // 24, an interval of 24, a minute of 60, an empty command, or a newline in the command, which
    // would start a second crontab line. The log gives first hour, minute, interval and last hour
    // in that order, so Schedule(127, 5, 4, 1, 0) reads "5,0,1,4".
    const Case cases[] = {
        {Schedule(0, 1, 1, 0, 0, "/bin/job"), "time or command error 1,0,0,1,/bin/job"},
        {Schedule(128, 1, 1, 0, 0, "/bin/job"), "time or command error 1,0,0,1,/bin/job"},
        {Schedule(127, 5, 4, 1, 0, "/bin/job"), "time or command error 5,0,1,4,/bin/job"},
        {Schedule(127, 24, 24, 0, 0, "/bin/job"), "time or command error 24,0,0,24,/bin/job"},
        {Schedule(127, 1, 2, 24, 0, "/bin/job"), "time or command error 1,0,24,2,/bin/job"},
        {Schedule(127, 1, 1, 0, 60, "/bin/job"), "time or command error 1,60,0,1,/bin/job"},
        {Schedule(127, 1, 1, 0, 0, ""), "time or command error 1,0,0,1,"},
        {Schedule(127, 1, 1, 0, 0, "/bin/job\n* * * * * root /bin/evil"),
         "time or command error 1,0,0,1,/bin/job\n* * * * * root /bin/evil"},
    };
    Crontab(kForeign);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged);
        // The first two cases log the same text, so without this the lines of the first would
        // satisfy the check of the second.
        app_->ClearCaptures();
        const VEXASCHEDULE s = c.s;
        const std::string out = Inside([s] {
            VLIBCErrSetCode(0);
            const int a = VEXAScheduleSetNoHup(&s, 1);
            const int a_code = VLIBCErrGet();
            const int b = VEXAScheduleSet(&s, 0);
            std::printf("%d 0x%04X %d 0x%04X", a, a_code, b, VLIBCErrGet());
            return 0;
        });
        EXPECT_EQ(out, "-1 0x0D00 -1 0x0D00");
        bool found_no_hup = false, found_set = false;
        // The number in the parentheses is not fixed, so the text behind the first "): " is
        // compared and the function is told by its prefix. The opening parenthesis belongs to the
        // prefix: "VEXAScheduleSet(" does not match a line of VEXAScheduleSetNoHup.
        for (const appliance::SyslogLine &l : app_->syslog()) {
            std::string text = l.text;
            const size_t colon = text.find("): ");
            if (colon == std::string::npos) continue;
            if (text.substr(colon + 3) != c.logged) continue;
            if (text.rfind("VEXAScheduleSetNoHup(", 0) == 0) found_no_hup = true;
            if (text.rfind("VEXAScheduleSet(", 0) == 0) found_set = true;
        }
        EXPECT_TRUE(found_no_hup);
        EXPECT_TRUE(found_set);
    }
    // The crontab is written once before the loop, so this one comparison covers all the refused
    // calls.
    EXPECT_EQ(File("/etc/crontab"), kForeign);
}

// Places a stand-in cron daemon: a child that records a SIGHUP in /tmp/hupped. Returns its pid.
pid_t StartFakeCrond() {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, [](int) {
            // Opened for appending, so each signal handled adds one line and the test can count
            // them.
            FILE *f = std::fopen("/tmp/hupped", "a");
            if (f) {
                std::fputs("hup\n", f);
                std::fclose(f);
            }
        });
        // A signal ends usleep early, so many short sleeps keep the child alive after a SIGHUP
        // where one long sleep would return. The child ends by itself after about two seconds if
        // nobody kills it.
        for (int i = 0; i < 100; ++i) usleep(20 * 1000);
        // Leaves without running the exit handlers or flushing the output buffers copied from the
        // parent by fork.
        _exit(0);
    }
    // Only the parent gets here; the caller has to end the child and wait for it.
    return pid;
}

TEST_F(ScheduleTest, RemoveTakesOnlyTheFirstMatchAndSignalsTheDaemon) {
    // The two matching lines stand around the foreign one, so removing one match at a time must
    // leave exactly that line.
    Crontab("0\t1\t*\t*\t*\troot\t/usr/sbin/ntpdate -s a\n" + std::string(kForeign) +
            "0\t2\t*\t*\t*\troot\t/usr/sbin/ntpdate -s b\n");
    const std::string out = Inside([] {
        const pid_t crond = StartFakeCrond();
        usleep(50 * 1000);  // its handler is in place
        FILE *f = std::fopen("/var/run/crond.pid", "w");
        std::fprintf(f, "%d\n", static_cast<int>(crond));
        std::fclose(f);
        const int no_hup = VEXAScheduleRemoveNoHup("/usr/sbin/ntpdate");
        usleep(100 * 1000);
        // Looked up before the first call that may signal, so a mark found here could only come
        // from the NoHup form.
        const bool hupped_early = access("/tmp/hupped", F_OK) == 0;
        const int first = VEXAScheduleRemove("/usr/sbin/ntpdate");
        usleep(100 * 1000);  // two hang-ups not yet delivered would merge into one
        const int none = VEXAScheduleRemove("/usr/sbin/ntpdate");  // no match: success, still a signal
        usleep(200 * 1000);
        // The child is reaped here, so it does not stay behind as a zombie.
        kill(crond, SIGKILL);
        waitpid(crond, nullptr, 0);
        std::printf("%d %d %d %s", no_hup, first, none, hupped_early ? "early" : "-");
        return 0;
    });
    EXPECT_EQ(out, "0 0 0 -");
    // One line for each VEXAScheduleRemove call, the one without a match included, and none for
    // the NoHup call.
    EXPECT_EQ(File("/tmp/hupped"), "hup\nhup\n");
    EXPECT_EQ(File("/etc/crontab"), kForeign);
}

TEST_F(ScheduleTest, APidFileThatIsNotANumberIsNeverSignalledOrRun) {
    Crontab(std::string(kForeign) + "0\t1\t*\t*\t*\troot\t/bin/job\n");
    // The text starts with a valid number on purpose: reading only the leading digits would signal
    // process 1, and handing the text to a shell would create /tmp/pwned.
    ASSERT_TRUE(app_->WriteFile("/var/run/crond.pid", "1; touch /tmp/pwned\n"));
    // The edit counts as a success even though the daemon could not be signalled; that failure
    // shows only in the log.
    const std::string out = Inside([] { return VEXAScheduleRemove("/bin/job") == 0 ? 0 : 1; });
    EXPECT_FALSE(Exists("/tmp/pwned"));
    EXPECT_EQ(File("/etc/crontab"), kForeign);
    bool logged = false;
    for (const appliance::SyslogLine &l : app_->syslog())
        if (l.text.find(") Failed to hup crond") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

// Every edit rewrites the shared crontab, so two editors that worked from the same old text would
// drop each other's lines. Four processes with ten edits each must leave all 40.
TEST_F(ScheduleTest, ConcurrentEditorsDoNotLoseLines) {
    Crontab(kForeign);
    Inside([] {
        pid_t kids[4];
        for (int k = 0; k < 4; ++k) {
            kids[k] = fork();
            if (kids[k] == 0) {
                for (int i = 0; i < 10; ++i) {
                    char cmd[64];
                    std::snprintf(cmd, sizeof cmd, "/bin/job%d-%d", k, i);
                    VEXASCHEDULE s = Schedule(127, k, k, 0, i, cmd);
                    // Odd turns append and even turns ask for a replacement. Each command is used
                    // once, so the replacement finds no match and adds its line at the end, and
                    // both ways of adding run against each other.
                    if (VEXAScheduleSetNoHup(&s, i % 2) != 0) _exit(1);
                }
                // The children leave with _exit, so they never return into the code of the test
                // behind the loop.
                _exit(0);
            }
        }
        int failed = 0;
        for (pid_t kid : kids) {
            int status = 0;
            waitpid(kid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        // The number of failed children becomes the exit code, which Inside expects to be 0.
        return failed;
    });
    const std::string crontab = File("/etc/crontab");
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 10; ++i) {
            // The newline in the searched text makes sure that the line ends right behind the
            // command and was not run together with another.
            const std::string cmd = "/bin/job" + std::to_string(k) + "-" + std::to_string(i) + "\n";
            EXPECT_NE(crontab.find(cmd), std::string::npos) << cmd;
        }
    // The foreign line must still be the first one, whole, after all the rewrites.
    EXPECT_EQ(crontab.rfind(kForeign, 0), 0u);
}

}  // namespace
