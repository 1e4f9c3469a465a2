// Dynamic-DNS accounts and their migration, run inside a virtual appliance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ddns.h"
#include "tests/updater/migration/migration_test_support.h"
#include "updater/migration/ddns_migration.h"

namespace {

using migration_test::Put;

// A section of /etc/ddns.conf from its lines ("key=value"), each written "\t%s=%s\n".
std::string Section(const std::string &name, const std::vector<std::string> &lines) {
    // The header line has no tab and ends in "]\n", the exact form Keys searches for; each entry
    // gets one leading tab, which Keys strips again. The tests also use this text as the expected
    // file, so a changed format here would break the byte-for-byte comparisons.
    std::string text = "[" + name + "]\n";
    for (const std::string &l : lines) text += "\t" + l + "\n";
    return text;
}

// The keys of one section of a file, as "key=value" sorted (the writer's order is its
// hash's), or "(no section)".
class DDNSMigration : public migration_test::MigrationTest {
protected:
    std::vector<std::string> Keys(const std::string &file, const std::string &name) {
        const std::string text = File(file);
        // The search includes both brackets and the line feed, so a section whose name merely
        // begins with `name` is not taken for it.
        const size_t at = text.find("[" + name + "]\n");
        // The sentinel keeps a missing section apart from one that is there but empty, which gives
        // an empty list.
        if (at == std::string::npos) return {"(no section)"};
        std::vector<std::string> keys;
        // Skips the header: three bytes for "[", "]" and "\n" on top of the name. For "Vexatech"
        // that is 8 + 3 = 11 bytes, which puts pos at the start of the first entry.
        size_t pos = at + name.size() + 3;
        // pos stands at the start of a line on each pass, so only a "[" in the first column ends
        // the section; one inside a value does not.
        while (pos < text.size() && text[pos] != '[') {
            const size_t end = text.find('\n', pos);
            // Without a final line feed `end` is npos; the length then becomes huge and substr
            // cuts it at the end of the text, so the last line is still read. The step below then
            // moves pos to text.size() and ends the loop.
            std::string line = text.substr(pos, end - pos);
            if (!line.empty() && line[0] == '\t') line.erase(0, 1);
            if (!line.empty()) keys.push_back(line);
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

// The starting point is heartbeat off, an outdated address and no status. The password holds a
// second "=", so it survives the rewrite only if a line is split at its first "=".
const std::vector<std::string> kVexatech = {
    "service=true", "provider=Vexatech", "hostname=nas.vexa.example", "username=jo", "passwd=p@ss=1",
    "net=LAN",      "ip=10.0.0.9",       "enable_heartbeat=no",       "status=-"};

TEST_F(DDNSMigration, HeartbeatIsSwitchedOnWithTheCurrentAddress) {
    const std::string other = Section("DynDNS", {"service=false", "hostname=h", "username=u", "passwd=p",
                                                 "net=LAN", "enable_heartbeat=no"});
    struct Case {
        const char *name;
        std::string info;
        std::string status;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"address known, no status line",
         "IP_LAN=\"203.0.113.7\"\nIP_PPPOE=\"198.51.100.1\"\n",
         "Other=\"good\"\n",
         {"enable_heartbeat=yes", "hostname=nas.vexa.example", "ip=203.0.113.7", "net=LAN", "passwd=p@ss=1",
          "provider=Vexatech", "service=true", "status=-", "username=jo"}},
        {"no address, a status line",
         "IP_PPPOE=\"198.51.100.1\"\n",
         "Vexatech=\"good 203.0.113.7\"\n",
         {"enable_heartbeat=yes", "hostname=nas.vexa.example", "ip=0.0.0.0", "net=LAN", "passwd=p@ss=1",
          "provider=Vexatech", "service=true", "status=good 203.0.113.7", "username=jo"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Begin({Put("/etc/ddns.conf", other + Section("Vexatech", kVexatech)), Put("/tmp/ddns.info", c.info),
               Put("/tmp/ddns.status", c.status)});
        EXPECT_EQ(Action(UpdateDDNSConf), 0);
        EXPECT_EQ(Keys("/etc/ddns.conf", "Vexatech"), c.expected);
        // rfind with position 0 can match only at the very start, which makes this a "begins with"
        // check that includes the order and tabs of the DynDNS section.
        EXPECT_EQ(File("/etc/ddns.conf").rfind(other, 0), 0u)
            << "the other account stays first and unchanged";
        EXPECT_TRUE(Logged("UpdateDDNSConf for Vexatech Success"));
        // The start of the password is enough to look for: no syslog line may hold it, whether the
        // line reports success or something else.
        for (const appliance::SyslogLine &l : app_->syslog())
            EXPECT_EQ(l.text.find("p@ss"), std::string::npos);
    }
}

TEST_F(DDNSMigration, AManualAccountKeepsItsAddress) {
    Begin({Put("/etc/ddns.conf",
               Section("Vexatech", {"service=true", "hostname=h.example", "username=u", "passwd=p",
                                    "net=MANUAL", "ip=192.0.2.10", "enable_heartbeat=no"})),
           Put("/tmp/ddns.info", "IP_LAN=\"203.0.113.7\"\n")});
    EXPECT_EQ(Action(UpdateDDNSConf), 0);
    EXPECT_EQ(Keys("/etc/ddns.conf", "Vexatech"),
              (std::vector<std::string>{"enable_heartbeat=yes", "hostname=h.example", "ip=192.0.2.10",
                                        "net=MANUAL", "passwd=p", "provider=Vexatech", "service=true",
                                        "status=-", "username=u"}));
}

TEST_F(DDNSMigration, ServiceFollowsTheSettingsWhenTheAccountDoesNotSayIt) {
    // No service line on purpose, so the value has to come from ddns_update and ddns_select. It is
    // true only if updates are on and this very account is selected, and "yes" is compared with
    // its case: "YES" counts as off.
    const std::vector<std::string> lines = {"hostname=h", "username=u", "passwd=p", "enable_heartbeat=no"};
    struct Case {
        const char *name;
        std::string vexainfo;
        const char *service;
    } cases[] = {
        {"selected and updating", "ddns_update=\"yes\"\nddns_select=\"Vexatech\"\n", "service=true"},
        {"another account selected", "ddns_update=\"yes\"\nddns_select=\"DynDNS\"\n", "service=false"},
        {"updates off", "ddns_update=\"no\"\nddns_select=\"Vexatech\"\n", "service=false"},
        {"updates YES in capitals", "ddns_update=\"YES\"\nddns_select=\"Vexatech\"\n", "service=false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Begin({Put("/etc/ddns.conf", Section("Vexatech", lines)), Put("/etc/vexainfo.conf", c.vexainfo)});
        EXPECT_EQ(Action(UpdateDDNSConf), 0);
        const std::vector<std::string> keys = Keys("/etc/ddns.conf", "Vexatech");
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.service), keys.end())
            << ::testing::PrintToString(keys);
    }
}

// Two outcomes are tested. A missing or empty required entry removes the section together with its
// status and last-update lines; an account that passes that check but cannot be turned into a
// valid record stays byte for byte. The action returns 0 either way.
TEST_F(DDNSMigration, AnUnusableAccountIsRemovedNotWritten) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        bool removed;
    } cases[] = {
        {"no username", {"hostname=h", "passwd=p", "enable_heartbeat=no"}, true},
        {"empty passwd", {"hostname=h", "username=u", "passwd=", "enable_heartbeat=no"}, true},
        {"no heartbeat switch", {"hostname=h", "username=u", "passwd=p"}, true},
        {"a manual account without an address",
         {"hostname=h", "username=u", "passwd=p", "net=MANUAL", "enable_heartbeat=no"},
         false},
        {"a password longer than the record holds",
         {"hostname=h", "username=u", "passwd=" + std::string(200, 'p'), "enable_heartbeat=no"},
         false},
    };
    const std::string other =
        Section("DynDNS", {"hostname=h", "username=u", "passwd=p", "enable_heartbeat=no"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string conf = other + Section("Vexatech", c.lines);
        Begin({Put("/etc/ddns.conf", conf), Put("/tmp/ddns.status", "Vexatech=\"good\"\nDynDNS=\"bad\"\n"),
               Put("/tmp/ddns.lastupdated", "Vexatech=\"2024-01-01 10:00\"\n")});
        EXPECT_EQ(Action(UpdateDDNSConf), 0);
        if (c.removed) {
            EXPECT_EQ(File("/etc/ddns.conf"), other);
            // Only the Vexatech line goes; the DynDNS status must survive, so the file cannot
            // simply be deleted. The last-update file held nothing else and ends up with no text.
            EXPECT_EQ(File("/tmp/ddns.status"), "DynDNS=\"bad\"\n");
            EXPECT_EQ(File("/tmp/ddns.lastupdated"), "");
        } else {
            EXPECT_EQ(File("/etc/ddns.conf"), conf);
            EXPECT_EQ(File("/tmp/ddns.status"), "Vexatech=\"good\"\nDynDNS=\"bad\"\n");
        }
        // Holds for the kept accounts too: the success message belongs to a completed rewrite, and
        // none happened in these cases.
        EXPECT_FALSE(LoggedMatching("UpdateDDNSConf for Vexatech .*"));
    }
}

// The DynDNS section has its heartbeat off as well, but only Vexatech is migrated. Having no such
// account is a success that logs nothing.
TEST_F(DDNSMigration, NoAccountNothingWritten) {
    const std::string conf =
        Section("DynDNS", {"hostname=h", "username=u", "passwd=p", "enable_heartbeat=no"});
    Begin({Put("/etc/ddns.conf", conf)});
    EXPECT_EQ(Action(UpdateDDNSConf), 0);
    EXPECT_EQ(File("/etc/ddns.conf"), conf);
    EXPECT_TRUE(Lines().empty());
}

// The operations themselves: the temporary account, the older manual form, an empty
// service, the address lookup.
TEST_F(DDNSMigration, ConfigOperations) {
    // The stale section in the temporary file is there to show that saving a temporary account
    // replaces the whole file instead of adding to it.
    Begin({Put("/etc/ddns.conf",
               Section("DynDNS", {"hostname=h", "username=u", "passwd=p", "enable_heartbeat=no"})),
           Put("/tmp/ddns.info", "IP_LAN=\"203.0.113.7\"\n"), Put("/tmp/ddns.tmp", "[Stale]\n\tx=1\n")});
    // Results are printed inside the call and compared afterwards as one string, so a wrong return
    // value shows up next to the values around it.
    const appliance::RunResult r = Call([] {
        // Zeroed first, so ip is empty and the only address in the record is the one put into net
        // below. Reading it back must give net=MANUAL with ip=192.0.2.20.
        VEXA_DDNS_ACCOUNT a{};
        std::snprintf(a.service, sizeof a.service, "true");
        std::snprintf(a.provider, sizeof a.provider, "DynDNS");
        std::snprintf(a.hostname, sizeof a.hostname, "t.example");
        std::snprintf(a.username, sizeof a.username, "u");
        std::snprintf(a.passwd, sizeof a.passwd, "p");
        std::snprintf(a.net, sizeof a.net, "192.0.2.20");  // the older manual form
        std::snprintf(a.enable_heartbeat, sizeof a.enable_heartbeat, "no");
        std::snprintf(a.status, sizeof a.status, "-");
        std::printf("set-temp=%d ", VEXADDNSConfigSet("Temp.Provider", &a));
        VEXA_DDNS_ACCOUNT back{};
        std::printf("get-temp=%d net=%s ip=%s ", VEXADDNSConfigGet("Temp.Provider", &back), back.net,
                    back.ip);
        VEXA_DDNS_ACCOUNT gone{};
        std::printf("get-missing=%d ", VEXADDNSConfigGet("NoSuch", &gone));
        // An all-zero record has an empty service, which makes the set remove the DynDNS section
        // and still return 0.
        VEXA_DDNS_ACCOUNT off{};
        std::printf("set-off=%d ", VEXADDNSConfigSet("DynDNS", &off));
        // Sixteen bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
        char ip[16];
        const int lan = VEXADDNSIpGet("IP_LAN", ip, sizeof ip);
        std::printf("lan=%d:%s ", lan, ip);
        const int pppoe = VEXADDNSIpGet("IP_PPPOE", ip, sizeof ip);
        std::printf("pppoe=%d:%s", pppoe, ip);
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.out,
              "set-temp=0 get-temp=1 net=MANUAL ip=192.0.2.20 get-missing=0 set-off=0 lan=1:203.0.113.7 "
              "pppoe=0:0.0.0.0");
    EXPECT_EQ(
        Keys("/tmp/ddns.tmp", "Temp.Provider"),
        (std::vector<std::string>{"enable_heartbeat=no", "hostname=t.example", "ip=192.0.2.20", "net=MANUAL",
                                  "passwd=p", "provider=DynDNS", "service=true", "status=-", "username=u"}));
    EXPECT_EQ(File("/tmp/ddns.tmp").find("Stale"), std::string::npos);
    // DynDNS was the only section, so once it is removed no text is left.
    EXPECT_EQ(File("/etc/ddns.conf"), "");
    EXPECT_TRUE(LoggedVerbatim("VEXADDNSIpGet\\(ddns_ip_get:[0-9]+\\): Get \\[IP_PPPOE\\] IP failed"));
}

}  // namespace
