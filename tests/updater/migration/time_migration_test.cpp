// Time and NTP migrations, each run inside a virtual appliance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/time_migration.h"

namespace {

using migration_test::Put;

// Runs the time zone and NTP update actions inside a virtual appliance and compares the files and
// log lines they leave behind. Three of the four tests walk a table: a case seeds its files
// through BeginWithZones or Begin, runs the action through Action, then reads the outcome with
// File, Exists and the log checks. That order matters, because the action rewrites the seeded
// files in place. Every case seeds its files again, so its expectations rest on its own input and
// not on what an earlier case left.
const std::string kTaipei = vexa_patch::CompiledZone("CST", 8 * 3600);

// Fixture that adds zone data to the installed system; the NTP tests need no zones and call Begin
// directly.
class TimeMigration : public migration_test::MigrationTest {
protected:
    // The installed system, the Taipei zone and its zone list, and `files`.
    void BeginWithZones(std::vector<appliance::FileEntry> files) {
        // Asia/Tokyo has a zone file but no line in tzlist. Its content is that of Taipei, so a
        // successful change can be checked against kTaipei whichever of the two zones was set.
        files.insert(files.begin(), {Put("/usr/share/zoneinfo/Timezone/Asia/Taipei", kTaipei),
                                     Put("/usr/share/zoneinfo/Timezone/Asia/Tokyo", kTaipei),
                                     Put("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Taipei=CST-8\n")});
        Begin(files);
    }
    // The supportraid line keeps the file from being empty, so a case without a timezone meets a
    // missing key and not an empty file.
    static appliance::FileEntry Vexainfo(const std::string &more) {
        return Put("/etc/vexainfo.conf", "supportraid=\"yes\"\n" + more);
    }
};

TEST_F(TimeMigration, TimeZoneIsAppliedAgain) {
    struct Case {
        const char *name;
        std::string vexainfo;
        std::string clock;  // empty: no clock file
        int result;
        std::string clock_after;
        std::string tz_after;
        const char *line;
    };
    const std::string utc_true = "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n";
    // UTC is carried over from the old clock file and becomes false without one; ZONE and ARC are
    // written in any case, so a lone "UTC=true" grows to three lines for Asia/Tokyo. The TZ text
    // comes from the zone list, so Tokyo keeps the old UTC0 although the action succeeds. On
    // failure the clock, TZ and localtime files all stay as they were.
    const Case cases[] = {
        {"UTC kept true", "timezone=\"Asia/Taipei\"\n", "ZONE=Timezone/UTC\nUTC=true\nARC=false\n", 0,
         utc_true, "CST-8\n", nullptr},
        {"no clock file: UTC false", "timezone=\"Asia/Taipei\"\n", "", 0,
         "ZONE=Timezone/Asia/Taipei\nUTC=false\nARC=false\n", "CST-8\n", nullptr},
        {"a zone missing from the zone list", "timezone=\"Asia/Tokyo\"\n", "UTC=true\n", 0,
         "ZONE=Timezone/Asia/Tokyo\nUTC=true\nARC=false\n", "UTC0\n", nullptr},
        {"a zone without a file", "timezone=\"Mars/Olympus\"\n", "UTC=true\n", -1, "UTC=true\n", "UTC0\n",
         "set timezone failed"},
        {"no zone configured", "", "UTC=true\n", -1, "UTC=true\n", "UTC0\n", "get timezone failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The seeds "UTC0" and "old" differ from what a successful change writes, so an untouched
        // file can be told from a rewritten one.
        std::vector<appliance::FileEntry> files = {Vexainfo(c.vexainfo), Put("/etc/TZ", "UTC0\n"),
                                                   Put("/etc/localtime", "old")};
        // Without a clock file, .keep still creates the sysconfig folder, so the action meets a
        // missing file and not a missing folder.
        if (!c.clock.empty())
            files.push_back(Put("/etc/sysconfig/clock", c.clock));
        else
            files.push_back(Put("/etc/sysconfig/.keep", ""));
        BeginWithZones(files);
        EXPECT_EQ(Action(UpdateTimeZone), c.result);
        EXPECT_EQ(File("/etc/sysconfig/clock"),
                  c.clock.empty() && c.result != 0 ? "(missing)" : c.clock_after);
        EXPECT_EQ(File("/etc/TZ"), c.tz_after);
        EXPECT_EQ(File("/etc/localtime"), c.result == 0 ? kTaipei : "old");
        // A null line demands that Lines() is empty, even though the zoneinfo message checked
        // below is expected in the same run.
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        } else {
            EXPECT_TRUE(Lines().empty());
        }
        // With no timezone line there is no zone to cut out, and substr(10) on an empty string
        // would throw.
        if (!c.vexainfo.empty()) {
            // The text before the zone, timezone=", is 10 characters, and the closing quote and
            // line feed are 2 more. For Asia/Taipei the line has 23 characters, and 23 - 12 leaves
            // the 11 of the zone.
            const std::string zone = c.vexainfo.substr(10, c.vexainfo.size() - 12);
            EXPECT_TRUE(LoggedVerbatim("update zoneinfo: " + zone, 4));
        }
    }
}

TEST_F(TimeMigration, NtpSettingsAreRenamed) {
    struct Case {
        const char *name;
        int (*action)();
        std::string before;
        std::string after;
        // Null leaves the log unchecked here, unlike in the time zone cases.
        const char *line;
    };
    // The new key is appended and the old line removed, so x="1" moves up to first place. A
    // missing old key is logged but is no failure: the action still returns 0.
    const Case cases[] = {
        {"run_ntpdate becomes run_ntpd", UpdateNtpToNtpd, "run_ntpdate=\"yes\"\nx=\"1\"\n",
         "x=\"1\"\nrun_ntpd=\"yes\"\n", "updater: UpdateNtpToNtpd, err=0"},
        {"no run_ntpdate", UpdateNtpToNtpd, "x=\"1\"\n", "x=\"1\"\n",
         "Failed to get run_ntpdate in /etc/vexainfo.conf.[0x2000 file_get_key_value:*]"},
        {"run_ntpd becomes the client switch", UpdateNtpdToNtpClient, "run_ntpd=\"no\"\n",
         "run_ntp_client=\"no\"\nrun_ntp_server=\"no\"\n", nullptr},
        {"no run_ntpd: the server switch still appears", UpdateNtpdToNtpClient, "x=\"1\"\n",
         "x=\"1\"\nrun_ntp_server=\"no\"\n", "Failed to get run_ntpd in /etc/vexainfo.conf. [0x2000 *]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Begin({Put("/etc/vexainfo.conf", c.before)});
        EXPECT_EQ(Action(c.action), 0);
        EXPECT_EQ(File("/etc/vexainfo.conf"), c.after);
        if (c.line) {
            std::string pattern;
            // Turns the expected line into a regular expression: * matches any text, and brackets,
            // dots and parentheses are escaped to stand for themselves. "[0x2000 *]" becomes
            // "\[0x2000 .*\]". Other special characters, such as + or ?, would keep their regex
            // meaning.
            for (const char ch : std::string(c.line)) {
                if (ch == '*')
                    pattern += ".*";
                else if (std::string("[].()").find(ch) != std::string::npos)
                    pattern += std::string("\\") + ch;
                else
                    pattern += ch;
            }
            EXPECT_TRUE(LoggedMatching(pattern));
        }
    }
}

TEST_F(TimeMigration, NtpConfKeepsOnePreferredServer) {
    struct Case {
        const char *name;
        std::string before;
        std::string after;
    };
    // Exactly one server line is left in the rows that can be rewritten, and it goes to the end of
    // the file. The driftfile, logfile, fudge and includefile lines disappear, while restrict
    // lines and comments keep their place.
    const Case cases[] = {
        {"the first server becomes preferred",
         "server a.example\nserver b.example\ndriftfile /x\nlogfile /y\nrestrict default nomodify\n",
         "restrict default nomodify\nserver a.example prefer\n"},
        {"no server at all: the local clock", "restrict default nomodify\nfudge 127.127.1.0 stratum 10\n",
         "restrict default nomodify\nserver 127.127.1.0 prefer\n"},
        {"the preferred line is kept and moves to the end",
         "server a.example iburst\nserver b.example iburst prefer\nrestrict 127.0.0.1\n",
         "restrict 127.0.0.1\nserver b.example iburst prefer\n"},
        {"the pool include goes", "includefile /etc/ntp.conf.pool\nserver a.example\n",
         "server a.example prefer\n"},
        {"comment lines are not servers", "# server old.example\nserver a.example\n",
         "# server old.example\nserver a.example prefer\n"},
        // A preferred line longer than the read allows cannot be kept: the servers stay.
        {"a preferred line too long to read",
         "server a.example\nserver " + std::string(130, 'b') + " prefer\n",
         "server a.example\nserver " + std::string(130, 'b') + " prefer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The unusual mode 0640 shows whether rewriting the file keeps its permissions. The pool
        // file is seeded for every case, also where ntp.conf does not include it, and must be gone
        // each time.
        Begin({Put("/etc/ntp.conf", c.before, 0640), Put("/etc/ntp.conf.pool", "server 0.pool.example\n")});
        EXPECT_EQ(Action(UpdateNtpConf), 0);
        EXPECT_EQ(File("/etc/ntp.conf"), c.after);
        EXPECT_FALSE(Exists("/etc/ntp.conf.pool"));
        EXPECT_EQ(app_->Run({"/usr/bin/stat", "-c", "%a", "/etc/ntp.conf"}).out, "640\n");
    }
}

TEST_F(TimeMigration, NtpConfDropsTheCrontabNtpdateJob) {
    const std::string hourly = "17\t*\t*\t*\t*\troot\tcd / && run-parts --report /etc/cron.hourly\n";
    const std::string ntpdate = "0\t3\t*\t*\t*\troot\t/usr/sbin/ntpdate -b pool.example\n";
    // The ntpdate job stands twice to show how much one run removes: one line goes, and the
    // identical second one stays.
    Begin({Put("/etc/crontab", hourly + ntpdate + ntpdate)});
    EXPECT_EQ(Action(UpdateNtpConf), 0);  // no /etc/ntp.conf: only the crontab changes
    EXPECT_EQ(File("/etc/crontab"), hourly + ntpdate);
    EXPECT_FALSE(Exists("/etc/ntp.conf"));
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
