// Service descriptions: port records and their text, the port-conflict check over the
// service folders, and the section writer inside a virtual appliance (fixed folders).
#include "platform/service_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "corelib/err.h"
#include "tests/support/file_fixture.h"
#include "tests/support/updater_appliance.h"

namespace {

// These tests cover three layers of the service-description code: port records and their text, the
// conflict check over folders of `.sc` files, and the writer that puts one section into a file.
// The record tests hold their lists through `Port`, whose deleter hands the head to
// `VEXAServiceConfPortFree`. The conflict tests build their folders in a temporary directory and
// pass them in as an argument. The writer works at fixed paths, so its tests call `Begin` to start
// an appliance, run the call inside it through `Set`, and then inspect the files and log lines
// left behind.
struct PortFree {
    // `unique_ptr` skips its deleter for a null pointer, so a refused allocation does not reach
    // the free function.
    void operator()(VEXA_SERVICE_CONF_PORT *p) const { VEXAServiceConfPortFree(p); }
};
using Port = std::unique_ptr<VEXA_SERVICE_CONF_PORT, PortFree>;

// The rows pin the accepted ranges: `kind` and `range` must be 0 or 1, and `protocols` needs at
// least one known bit, so 4 alone is refused. `last` counts only when `range` is 1: 80 with last
// 10 passes as a single port, 5 to 5 passes as a range, and 100 to 99 is refused.
TEST(ServiceConfPort, AllocRefusesBadRecords) {
    struct Case {
        const char *name;
        int kind, range, protocols, first, last;
        bool ok;
    } cases[] = {
        {"single udp port", 1, 0, kServiceProtoUdp, 69, 0, true},
        {"range", 0, 1, kServiceProtoTcp, 990, 1000, true},
        {"range of one port", 0, 1, 3, 5, 5, true},
        {"single port ignores last", 1, 0, 1, 80, 10, true},
        {"kind 2", 2, 0, 1, 80, 0, false},
        {"range flag 2", 1, 2, 1, 80, 0, false},
        {"no protocol", 1, 0, 0, 80, 0, false},
        {"only an unknown protocol bit", 1, 0, 4, 80, 0, false},
        {"range ending below its start", 1, 1, 1, 100, 99, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset, an error code left by an earlier refused row could satisfy the check
        // below.
        VLIBCErrSetCode(0);
        Port p(VEXAServiceConfPortAlloc(c.kind, c.range, c.protocols, c.first, c.last));
        EXPECT_EQ(p != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
        }
    }
}

// A list of records linked in order.
Port List(std::initializer_list<VEXA_SERVICE_CONF_PORT> records) {
    // Only the head has a smart pointer. The later records hang on `next`, so releasing them is
    // left to `VEXAServiceConfPortFree`.
    Port head;
    // Points at the `next` field of the last record. It is null until the first record is in,
    // which is why that one goes through `head` instead.
    VEXA_SERVICE_CONF_PORT **tail = nullptr;
    for (const VEXA_SERVICE_CONF_PORT &r : records) {
        // The `next` written in the literal is ignored; the links follow the order of the
        // initializer list.
        VEXA_SERVICE_CONF_PORT *p = VEXAServiceConfPortAlloc(r.kind, r.range, r.protocols, r.first, r.last);
        EXPECT_NE(p, nullptr);
        if (!head)
            head.reset(p);
        else
            *tail = p;
        tail = &p->next;
    }
    return head;
}

// Ports are joined by commas in list order, with a range as `first:last`. Protocol bits 1, 2 and 3
// give `tcp`, `udp` and `tcp,udp`. The protocol text stands for the whole list, so a list mixing a
// tcp record with a udp record has no valid text and fails.
TEST(ServiceConfPort, TextListsPortsThenProtocols) {
    struct Case {
        const char *name;
        Port list;
        int result;
        const char *ports;
        const char *protos;
    };
    Case cases[] = {
        {"one udp port", List({{1, 0, 2, 69, 0, nullptr}}), 0, "69", "udp"},
        {"ports and ranges",
         List({{0, 0, 1, 21, 0, nullptr}, {0, 1, 1, 990, 1000, nullptr}, {0, 0, 1, 22, 0, nullptr}}), 0,
         "21,990:1000,22", "tcp"},
        {"both protocols", List({{0, 0, 3, 53, 0, nullptr}}), 0, "53", "tcp,udp"},
        {"different protocols", List({{0, 0, 1, 21, 0, nullptr}, {0, 0, 2, 22, 0, nullptr}}), -1, "", ""},
    };
    // A `Case` owns a move-only `Port`, so the loop has to bind by reference.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        char ports[64] = "";
        char protos[16] = "";
        EXPECT_EQ(VEXAServiceConfPortText(c.list.get(), ports, sizeof ports, protos, sizeof protos),
                  c.result);
        // The texts are compared only after success. After a failure the test asks for the error
        // code and demands nothing of the buffers.
        if (c.result == 0) {
            EXPECT_STREQ(ports, c.ports);
            EXPECT_STREQ(protos, c.protos);
        } else {
            EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadFormat);
        }
    }
    // A range stored upside down (built by hand) is written low to high; a buffer too
    // small is refused.
    VEXA_SERVICE_CONF_PORT reversed{0, 1, 1, 2000, 1000, nullptr};
    char ports[16];
    char protos[16];
    // The buffers are uninitialised, so this assertion is fatal: after a failure there may be no
    // string to compare.
    ASSERT_EQ(VEXAServiceConfPortText(&reversed, ports, sizeof ports, protos, sizeof protos), 0);
    EXPECT_STREQ(ports, "1000:2000");
    // `1000:2000` takes nine characters and a terminator, which fits in 16 bytes but not in 5.
    EXPECT_EQ(VEXAServiceConfPortText(&reversed, ports, 5, protos, sizeof protos), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrBadParam);
}

// Claims tcp 80, 443 and 53, and udp 53, 69 and 5000 to 5010, spread over two folders. The `x/tcp`
// entry is not a port, yet checks over these folders still return 0 for free ports, so one bad
// entry in a service file must not fail the whole check.
class PortConflictTest : public vos_test::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(Path("system").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Path("package").c_str(), 0755), 0);
        Write("system/vexa_web.sc", "[HTTP]\ndst.ports=\"80,443/tcp\"\n[DNS]\ndst.ports=\"53/tcp,udp\"\n");
        Write("package/pkg.sc",
              "[Media]\ntitle=\"Media\"\ndst.ports=\"5000:5010/udp\"\n[Odd]\ndst.ports=\"x/tcp\"\n");
        Write("package/notes.txt", "[Other]\ndst.ports=\"69/udp\"\n");  // not a service file
        Write("system/vexa_tftpsys.sc", "[TFTP]\ndst.ports=\"69/udp\"\n");
        system_ = Path("system");
        package_ = Path("package");
    }
    int Check(const char *section, const char *ports, const char *protos) {
        // A null pointer ends the folder list. The third path does not exist by default, so each
        // result of 0 or 1 also shows that an absent folder is skipped.
        const char *folders[] = {system_.c_str(), package_.c_str(), missing_.c_str(), nullptr};
        return VEXAServicePortConflictCheckIn(folders, section, ports, protos);
    }
    // `missing_` is a member so that a test can point the third folder at something else before
    // calling `Check`.
    std::string system_, package_, missing_ = "/nonexistent/services.d";
};

// A result of 1 means a conflict, 0 means free and -1 means the request itself is malformed.
// Ranges are tested for overlap, not equality: `440:450` hits the claimed 443, and 5005 falls
// inside `5000:5010`. The section name matters too, since 69/udp is free for `TFTP`, which already
// holds it, but taken for `Other`.
TEST_F(PortConflictTest, FindsPortsClaimedForTheSameProtocol) {
    struct Case {
        const char *name;
        const char *section;
        const char *ports;
        const char *protos;
        int result;
    } cases[] = {
        {"the same port and protocol", "New", "443", "tcp", 1},
        {"the same port, another protocol", "New", "443", "udp", 0},
        {"a range over a claimed port", "New", "440:450", "tcp", 1},
        {"a port inside a claimed range", "New", "5005", "udp", 1},
        {"one protocol of a pair", "New", "53", "udp", 1},
        {"free ports", "New", "8080,9000:9010", "tcp,udp", 0},
        {"the service's own section is not a conflict", "TFTP", "69", "udp", 0},
        {"another service on the TFTP port", "Other", "69", "udp", 1},
        {"a file that is not a service file claims nothing", "Other", "69", "tcp", 0},
        {"malformed ports", "New", "80;81", "tcp", -1},
        {"malformed protocols", "New", "80", "sctp", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Check(c.section, c.ports, c.protos), c.result);
    }
}

TEST_F(PortConflictTest, AnUnreadableFolderIsAnError) {
    // A regular file in place of a folder exists but cannot be listed, which is an error, unlike
    // an absent path. Port 8080 is free in the other two folders, so the -1 comes from this entry.
    missing_ = Write("plain-file", "");
    EXPECT_EQ(Check("New", "8080", "tcp"), -1);
    EXPECT_EQ(VLIBCErrGet(), vlibc::kErrOpen);
}

// The writer at its fixed folders.
class ServiceSectionSetTest : public updater_e2e::UpdaterApplianceTest {
protected:
    void Begin(appliance::Description desc = {}) { Start(desc, std::nullopt); }

    // VEXAServiceConfSectionSet inside with a TFTP-like section on `port`/`protos`.
    int Set(VEXA_SERVICE_CONF_FILE file, int protocols = kServiceProtoUdp, int port = 69,
            bool source = false) {
        // The lambda runs inside the appliance, so it captures its arguments by value.
        const appliance::RunResult r = Call([=] {
            VEXA_SERVICE_CONF_SECTION *s = VEXAServiceConfSectionAlloc();
            std::snprintf(s->name, sizeof s->name, "TFTP");
            std::snprintf(s->title, sizeof s->title, "TFTP");
            std::snprintf(s->desc, sizeof s->desc, "Trivial FTP");
            // The writer joins the category and the key with a colon: these two lines become
            // `desc_key="firewall:desc_tftp"`.
            std::snprintf(s->desc_category, sizeof s->desc_category, "firewall");
            std::snprintf(s->desc_key, sizeof s->desc_key, "desc_tftp");
            // The port records belong to the section from here on; the test frees only the
            // section.
            s->dst_ports = VEXAServiceConfPortAlloc(1, 0, protocols, port, 0);
            if (source) s->src_ports = VEXAServiceConfPortAlloc(1, 1, protocols, 1024, 2048);
            const int rc = VEXAServiceConfSectionSet(&file, s);
            VEXAServiceConfSectionFree(s);
            // Just the exit code is returned to the test, so any failure becomes 1 and its reason
            // has to be read from the log.
            return rc == 0 ? 0 : 1;
        });
        return r.exit_code;
    }
    // Builds a record the writer accepts. The refusal test changes one field at a time, so a new
    // mandatory field has to be filled in here as well.
    static VEXA_SERVICE_CONF_FILE FileRecord(int folder = kServiceFolderSystem) {
        VEXA_SERVICE_CONF_FILE f{};
        f.operation = 1;
        f.service = 1;
        f.write_mode = 1;
        f.targets = kServiceTargetFile;
        std::snprintf(f.file_name, sizeof f.file_name, "tftp.sc");
        std::snprintf(f.section_name, sizeof f.section_name, "TFTP");
        f.folder = folder;
        return f;
    }
};

TEST_F(ServiceSectionSetTest, WritesTheSectionIntoTheChosenFolder) {
    Begin();
    // Folder selector 3 has the system bit: the system folder wins. No title key: no
    // title_key line; the source ports are written when there are some.
    ASSERT_EQ(Set(FileRecord(3), kServiceProtoUdp, 69, true), 0);
    const std::string text = File("/usr/vexa/etc/services.d/tftp.sc");
    EXPECT_NE(text.find("[TFTP]\n"), std::string::npos) << text;
    // Each expected line ends in a newline, so the value is compared up to its end; the order of
    // the keys is left open.
    for (const char *line :
         {"port_forward=\"no\"\n", "desc=\"Trivial FTP\"\n", "desc_key=\"firewall:desc_tftp\"\n",
          "title=\"TFTP\"\n", "dst.ports=\"69/udp\"\n", "src.ports=\"1024:2048/udp\"\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("title_key"), std::string::npos) << text;

    // The system folder already holds a `[TFTP]` section on 69/udp from the step above. Having the
    // same section name, it does not count as a conflict.
    ASSERT_EQ(Set(FileRecord(kServiceFolderPackage)), 0);
    EXPECT_TRUE(Exists("/usr/local/etc/services.d/tftp.sc"));
}

TEST_F(ServiceSectionSetTest, ReplacesTheSectionAndKeepsTheOthers) {
    appliance::Description desc;
    desc.files.push_back(
        appliance::File("/usr/vexa/etc/services.d/tftp.sc",
                        "[SSH]\ndst.ports=\"22/tcp\"\n[TFTP]\nold=\"1\"\ndst.ports=\"70/udp\"\n"));
    Begin(desc);
    ASSERT_EQ(Set(FileRecord()), 0);
    const std::string text = File("/usr/vexa/etc/services.d/tftp.sc");
    // `rfind` with position 0 can match only at the start, so this checks that `[SSH]` still comes
    // first, unchanged, with `[TFTP]` directly after it.
    EXPECT_EQ(text.rfind("[SSH]\ndst.ports=\"22/tcp\"\n[TFTP]\n", 0), 0u) << text;
    EXPECT_NE(text.find("dst.ports=\"69/udp\"\n"), std::string::npos) << text;
    // Keys of the old section that the writer does not set are kept (as the section
    // reader gives them: without their quotes).
    EXPECT_NE(text.find("old=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("70/udp"), std::string::npos) << text;
}

TEST_F(ServiceSectionSetTest, RefusesBeforeWritingAnything) {
    appliance::Description desc;
    // The range 67 to 69 covers the port that `Set` uses by default, and it sits in the package
    // folder while the writer is aimed at the system folder.
    desc.files.push_back(
        appliance::File("/usr/local/etc/services.d/pkg.sc", "[Boot]\ndst.ports=\"67:69/udp\"\n"));
    Begin(desc);
    struct Case {
        const char *name;
        VEXA_SERVICE_CONF_FILE file;
        const char *line;
    };
    VEXA_SERVICE_CONF_FILE firewall = FileRecord(), restart = FileRecord(), mode2 = FileRecord(),
                           no_name = FileRecord(), service32 = FileRecord();
    // The file target stays set, so this also shows that one unsupported target refuses the whole
    // request instead of writing the file part.
    firewall.targets = kServiceTargetFile | kServiceTargetFirewall;
    restart.operation = 2;
    mode2.write_mode = 2;
    no_name.file_name[0] = '\0';
    service32.service = 32;
    const Case cases[] = {
        {"a claimed port", FileRecord(),
         "Port conflict with existing ports! \\(port: 69/udp\\)\\[0x1C00 .*\\]"},
        {"the firewall target", firewall, "registering with the firewall is not supported .*"},
        {"restarting the service", restart, "restarting a service is not supported .*"},
        {"another write mode", mode2, "this write mode is not supported .*"},
        {"no file name", no_name, "Bad Parameters!\\[0x0D00 .*\\]"},
        {"service 32", service32, "Bad Parameters!\\[0x0D00 .*\\]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the lines of earlier rows, so that each row has to log its own reason.
        app_->ClearCaptures();
        EXPECT_EQ(Set(c.file), 1);
        EXPECT_TRUE(LoggedMatching(c.line));
        EXPECT_FALSE(Exists("/usr/vexa/etc/services.d/tftp.sc"));
    }
    // The same port for TCP is free.
    EXPECT_EQ(Set(FileRecord(), kServiceProtoTcp), 0);
}

}  // namespace
