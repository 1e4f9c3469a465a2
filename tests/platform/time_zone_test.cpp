// Time zone operations inside a virtual appliance (fixed /etc and zone folder paths).
#include "platform/time_zone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "tests/support/file_fixture.h"
#include "tests/support/updater_appliance.h"

namespace {

using updater_e2e::Put;

// Checks reading the configured zone, reading the clock file's UTC flag, and setting a zone.
// Setting one touches four files: `/etc/localtime`, `/etc/TZ`, `/etc/sysconfig/clock` and
// `/etc/vexainfo.conf`. `Begin` starts an appliance with two zone files, `Printed` runs a call
// inside it and returns the printed text, and `File` reads the results. The two compiled zones
// differ, so comparing `/etc/localtime` with them tells which one is installed.
const std::string kTaipei = vexa_patch::CompiledZone("CST", 8 * 3600);
const std::string kTokyo = vexa_patch::CompiledZone("JST", 9 * 3600);

class TimeZoneTest : public updater_e2e::UpdaterApplianceTest {
protected:
    // Zone files for Asia/Taipei and Asia/Tokyo; only Taipei is in the zone list.
    void Begin(std::vector<appliance::FileEntry> files = {}) {
        // The zone list uses the POSIX sign, where `CST-8` means eight hours ahead of UTC, in
        // agreement with the `8 * 3600` compiled into the zone file.
        files.insert(files.begin(), {Put("/usr/share/zoneinfo/Timezone/Asia/Taipei", kTaipei),
                                     Put("/usr/share/zoneinfo/Timezone/Asia/Tokyo", kTokyo),
                                     Put("/usr/share/zoneinfo/Timezone/tzlist", "Asia/Taipei=CST-8\n")});
        StartWithFiles(files);
    }
    // Runs fn inside and returns what it printed.
    std::string Printed(const std::function<int()> &fn) {
        const appliance::RunResult r = Call(fn);
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        return r.out;
    }
};

// The length includes the terminator: `Asia/Taipei` has 11 characters, so 12 bytes suffice and 11
// fail. The short buffer still reports 12, so a caller can retry with enough room. A null buffer
// is accepted only together with size 0, as a query for the length.
TEST_F(TimeZoneTest, ZoneGetCopiesOrMeasuresTheZone) {
    Begin({Put("/etc/vexainfo.conf", "supportraid=\"yes\"\ntimezone=\"Asia/Taipei\"\n")});
    struct Case {
        const char *name;
        bool buffer;
        int size;
        bool want_len;
        const char *printed;
    } cases[] = {
        {"room enough", true, 256, true, "0 len=12 code=0x0000 zone=Asia/Taipei"},
        {"exactly enough", true, 12, true, "0 len=12 code=0x0000 zone=Asia/Taipei"},
        {"size query", false, 0, true, "0 len=12 code=0x0000 zone="},
        {"one byte short", true, 11, true, "-1 len=12 code=0x0100 zone="},
        {"no buffer for a size", false, 5, true, "-1 len=-7 code=0x0D00 zone="},
        {"no length", true, 256, false, "-1 len=-7 code=0x0D00 zone="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Printed([c] {
            char zone[256] = "";
            // No real length is negative, so -7 in the output shows that a call with bad
            // parameters left the length alone.
            int len = -7;
            VLIBCErrSetCode(0);
            const int rc = VEXAZoneGet(c.buffer ? zone : nullptr, c.size, c.want_len ? &len : nullptr);
            std::printf("%d len=%d code=0x%04X zone=%s", rc, len, VLIBCErrGet(), zone);
            return 0;
        });
        EXPECT_EQ(out, c.printed);
    }
    // A new appliance, this time without the `timezone` line supplied above.
    Begin();
    EXPECT_EQ(Printed([] {
                  char zone[256];
                  int len = 0;
                  const int rc = VEXAZoneGet(zone, sizeof zone, &len);
                  std::printf("%d 0x%04X", rc, VLIBCErrGet());
                  return 0;
              }),
              "-1 0x2000");
}

// Despite the function's name, the answer is the `UTC` key of the clock file, compared without
// regard to case.
TEST_F(TimeZoneTest, DaylightSavingFlagReadsUtc) {
    struct Case {
        const char *name;
        std::vector<appliance::FileEntry> files;
        const char *printed;
        const char *line;
    } cases[] = {
        {"true",
         {Put("/etc/sysconfig/clock", "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n")},
         "0 1",
         nullptr},
        {"TRUE", {Put("/etc/sysconfig/clock", "UTC=TRUE\n")}, "0 1", nullptr},
        {"false", {Put("/etc/sysconfig/clock", "UTC=false\n")}, "0 0", nullptr},
        {"no clock file", {}, "-1 9", "VEXAZoneIsDayLightSaving: fail to get UTC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts its own appliance, so the last one really has no clock file from an
        // earlier row.
        Begin(c.files);
        EXPECT_EQ(Printed([] {
                      // 9 is neither answer, so `-1 9` shows that a failed read leaves the output
                      // untouched.
                      int utc = 9;
                      const int rc = VEXAZoneIsDayLightSaving(&utc);
                      std::printf("%d %d", rc, utc);
                      return 0;
                  }),
                  c.printed);
        if (c.line) {
            EXPECT_TRUE(LoggedVerbatim(c.line));
        }
    }
    // `printf` returns a character count, which would become a failing exit code; the comma
    // expression returns 0 instead.
    EXPECT_EQ(Printed([] { return std::printf("%d", VEXAZoneIsDayLightSaving(nullptr)), 0; }), "-1");
    EXPECT_TRUE(LoggedVerbatim("VEXAZoneIsDayLightSaving: parameter error"));
}

TEST_F(TimeZoneTest, ZoneSetWritesEveryFile) {
    Begin(
        {Put("/etc/TZ", "UTC0\n"), Put("/etc/sysconfig/clock", "ZONE=Timezone/UTC\nUTC=false\nARC=false\n")});
    // Success is 1 here, not 0. The second argument ends up as the `UTC` value in the clock file,
    // where the `ARC` line has to survive.
    EXPECT_EQ(Printed([] { return std::printf("%d", VEXAZoneSet("Asia/Taipei", 1)), 0; }), "1");
    EXPECT_EQ(File("/etc/localtime"), kTaipei);
    // This text is the part after `=` in the zone list entry.
    EXPECT_EQ(File("/etc/TZ"), "CST-8\n");
    EXPECT_EQ(File("/etc/sysconfig/clock"), "ZONE=Timezone/Asia/Taipei\nUTC=true\nARC=false\n");
    EXPECT_NE(File("/etc/vexainfo.conf").find("timezone=\"Asia/Taipei\"\n"), std::string::npos);

    // A zone missing from the zone list: /etc/TZ keeps its text, the rest follows.
    app_->ClearCaptures();
    // The missing short name is logged, but the call still succeeds. `/etc/TZ` therefore keeps
    // `CST-8` while the other three files name Tokyo.
    EXPECT_EQ(Printed([] { return std::printf("%d", VEXAZoneSet("Asia/Tokyo", 0)), 0; }), "1");
    EXPECT_EQ(File("/etc/localtime"), kTokyo);
    EXPECT_EQ(File("/etc/TZ"), "CST-8\n");
    EXPECT_EQ(File("/etc/sysconfig/clock"), "ZONE=Timezone/Asia/Tokyo\nUTC=false\nARC=false\n");
    EXPECT_NE(File("/etc/vexainfo.conf").find("timezone=\"Asia/Tokyo\"\n"), std::string::npos);
    EXPECT_TRUE(
        LoggedVerbatim("zone_set \\([0-9]+\\) Failed to get the short zone \\[Asia/Tokyo\\] from "
                       "\\[/usr/share/zoneinfo/Timezone/tzlist\\]"));
}

TEST_F(TimeZoneTest, ZoneSetChangesNothingForAZoneWithoutItsFile) {
    const std::string clock = "ZONE=Timezone/UTC\nUTC=false\nARC=false\n";
    // The second name climbs four levels from the zone folder to the root and reaches a file that
    // exists, so it has to be refused for leaving the folder. `Asia` exists too, but as a
    // directory.
    for (const char *zone :
         {"Mars/Olympus", "../../../../etc/vexainfo.conf", "/etc/vexainfo.conf", "Asia", ""}) {
        SCOPED_TRACE(zone);
        Begin({Put("/etc/localtime", "old zone"), Put("/etc/sysconfig/clock", clock),
               Put("/etc/TZ", "UTC0\n")});
        // Taken before the call, since the test did not write this file itself and has to compare
        // it with its own earlier content.
        const std::string vexainfo = File("/etc/vexainfo.conf");
        const std::string z = zone;
        EXPECT_EQ(Printed([z] {
                      const int rc = VEXAZoneSet(z.c_str(), 1);
                      return std::printf("%d 0x%04X", rc, VLIBCErrGet()), 0;
                  }),
                  "-1 0x0D00");
        EXPECT_TRUE(
            LoggedVerbatim("VEXAZoneSet\\([0-9]+\\): stat \\[/usr/share/zoneinfo/Timezone/.*\\] failed"));
        EXPECT_EQ(File("/etc/localtime"), "old zone");
        EXPECT_EQ(File("/etc/sysconfig/clock"), clock);
        EXPECT_EQ(File("/etc/TZ"), "UTC0\n");
        EXPECT_EQ(File("/etc/vexainfo.conf"), vexainfo);
    }
}

TEST_F(TimeZoneTest, ZoneSetReplacesALinkAndSurvivesAFailedWrite) {
    const std::string clock = "ZONE=Timezone/UTC\nUTC=false\nARC=false\n";
    // `/etc/localtime` is not supplied here, because `ln -s` would fail on an existing file.
    Begin({Put("/etc/sysconfig/clock", clock)});
    ASSERT_TRUE(
        app_->Run({"/bin/ln", "-s", "/usr/share/zoneinfo/Timezone/Asia/Tokyo", "/etc/localtime"}).ok());
    // Every replacement fails at its rename: nothing changes.
    EXPECT_EQ(Printed([] {
                  // Printing `ran` beside the result separates a `VEXAZoneSet` that ran and
                  // failed, `1 -1`, from one that did not run.
                  const vos_test::ChildOutcome out = vos_test::RunWithFault(
                      vos_test::Fault::kRename, [] { return VEXAZoneSet("Asia/Taipei", 0); });
                  return std::printf("%d %d", out.ran, out.result), 0;
              }),
              "1 -1");
    // The copy's line names it as the command line it stands for.
    EXPECT_TRUE(MessageMatching(
        "VEXAZoneSet\\(\\d+\\): call system\\[/bin/cp -f \"/usr/share/zoneinfo/Timezone/Asia/Taipei\" "
        "\"/etc/localtime\" > /dev/null 2>&1\\] failed"));
    EXPECT_EQ(File("/etc/sysconfig/clock"), clock);
    // (Read inside: the link's target is a path of the appliance.)
    EXPECT_EQ(app_->Run({"/bin/cat", "/etc/localtime"}).out, kTokyo);
    // Then for real: the link is replaced by the zone's file; the file it led to is untouched.
    EXPECT_EQ(Printed([] { return std::printf("%d", VEXAZoneSet("Asia/Taipei", 0)), 0; }), "1");
    EXPECT_EQ(File("/etc/localtime"), kTaipei);
    // Writing through the link would have put Taipei's data into this file.
    EXPECT_EQ(File("/usr/share/zoneinfo/Timezone/Asia/Tokyo"), kTokyo);
    // `stat` without `-L` describes the link itself, so `regular file` proves that the link is
    // gone.
    EXPECT_EQ(app_->Run({"/usr/bin/stat", "-c", "%F", "/etc/localtime"}).out, "regular file\n");
    // `?*` needs at least one more character after the name, so the real files do not match but a
    // leftover with a suffix does.
    const appliance::RunResult left =
        app_->Run({"/usr/bin/find", "/etc/sysconfig", "/etc", "-maxdepth", "1", "(", "-name", "clock?*", "-o",
                   "-name", "localtime?*", "-o", "-name", "TZ?*", ")"});
    EXPECT_TRUE(left.ok() && left.out.empty()) << "no temporary file is left: " << left.Describe();
}

}  // namespace
