// What a program inside the virtual appliance sees, and what the harness captures.
#include "tools/appliance/appliance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corelib/fd.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/appliance/gtest_support.h"

namespace {

using appliance::Appliance;
using appliance::kMiB;

// Reads the table by running cat inside, so it shows the appliance's mounts and not those of the
// test process. The check is an EXPECT because the function returns a value, which ASSERT macros
// do not allow; after a failure the caller still goes on with whatever output was captured.
std::string MountsInside(Appliance &a) {
    appliance::RunResult r = a.Run({"cat", "/proc/mounts"});
    EXPECT_TRUE(r.ok()) << r.Describe();
    return r.out;
}

// The mount table line for a mount point, or "" when it is not mounted.
std::string MountLine(const std::string &table, const std::string &point) {
    // The second field must equal the mount point exactly, so asking for "/volume1" does not pick
    // up a "/volume10" line. When a point is listed twice, the first line is the one returned.
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dev, mp;
        f >> dev >> mp;
        if (mp == point) return line;
    }
    return {};
}

appliance::RunOptions WithTimeout(unsigned seconds) {
    appliance::RunOptions o;
    o.timeout_sec = seconds;
    return o;
}
appliance::RunOptions WithStdin(std::string data) {
    appliance::RunOptions o;
    o.stdin_data = std::move(data);
    return o;
}
appliance::RunOptions WithEnv(std::vector<std::string> env) {
    appliance::RunOptions o;
    o.env = std::move(env);
    return o;
}

// Holds the one appliance a test works with. The root requirement runs in SetUp, ahead of the test
// body and therefore ahead of any Make call.
class ApplianceTest : public ::testing::Test {
protected:
    void SetUp() override { APPLIANCE_REQUIRE_ROOT(); }

    // Creates the appliance, failing the test with the harness's reason when it cannot.
    Appliance &Make(const appliance::Description &desc) {
        std::string error;
        // A further call in the same test builds the new appliance first and only then destroys
        // the old one, so references returned by earlier calls dangle from here on.
        a_ = Appliance::Create(desc, &error);
        EXPECT_NE(a_, nullptr) << error;
        // EXPECT_NE only records the failure and carries on. The throw is what stops the test
        // body, because there would be no object to return a reference to.
        if (!a_) throw std::runtime_error(error);
        return *a_;
    }

    // Owns the appliance until the fixture is destroyed or the next Make replaces it. The
    // references that the tests hold are borrowed from here.
    std::unique_ptr<Appliance> a_;
};

TEST_F(ApplianceTest, SyslogLinesArriveWithTheirPriority) {
    Appliance &a = Make({});
    // The value returned by the function comes back as the run's exit code. The functions in these
    // tests therefore return 0 for success and a different number for each failing step.
    appliance::RunResult r = a.RunFunction([] {
        openlog("updater", LOG_PID, LOG_USER);
        syslog(LOG_ERR, "%s:%d fail to unlock boot partition", "updater", 412);
        syslog(LOG_INFO, "%s:%d Factory Partition is updated", "updater", 90);
        syslog(LOG_DEBUG, "100%% done\n");
        closelog();
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    const auto &lines = a.syslog();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].priority, LOG_ERR);
    // Syslog codes carry the facility above three bits of priority. LOG_USER is 8, so the shift
    // gives 1, the plain facility number the capture is expected to hold.
    EXPECT_EQ(lines[0].facility, LOG_USER >> 3);
    EXPECT_EQ(lines[0].text, "updater:412 fail to unlock boot partition");
    // LOG_PID appends the process id in brackets after the name. The id differs from run to run,
    // so only the start of the tag is compared.
    EXPECT_EQ(lines[0].tag.rfind("updater[", 0), 0u) << lines[0].tag;
    EXPECT_EQ(lines[1].priority, LOG_INFO);
    EXPECT_EQ(lines[1].text, "updater:90 Factory Partition is updated");
    EXPECT_EQ(lines[2].priority, LOG_DEBUG);
    // The format's doubled percent sign has become one, while the trailing newline stays: captured
    // text is not trimmed.
    EXPECT_EQ(lines[2].text, "100% done\n");
}

TEST_F(ApplianceTest, BurstOfSyslogLinesIsCapturedWhole) {
    Appliance &a = Make({});
    appliance::RunResult r = a.RunFunction([] {
        for (int i = 0; i < 300; ++i) syslog(LOG_WARNING, "line %d", i);
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    const auto &lines = a.syslog();
    // The count has to be asserted before the last line is indexed. Checking entry 299 as well
    // shows that the order was kept, not just the number of lines.
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(lines[299].text, "line 299");
    EXPECT_EQ(lines[299].priority, LOG_WARNING);
}

TEST_F(ApplianceTest, SerialPortBytesAreCapturedFromFunctionsAndPrograms) {
    Appliance &a = Make({});
    appliance::RunResult r = a.RunFunction([] {
        int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return 1;
        termios tio{};
        (void)tcgetattr(fd, &tio);  // the settings the board-command sender applies
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        // The mask keeps the low four bits, where Linux stores the B9600 speed set just above, and
        // clears 0x9F0 among others before 0x8B0 is set. Bits 0x140 therefore end up off whatever
        // the port's earlier settings were.
        tio.c_cflag = (tio.c_cflag & 0x7FFFF60F) | 0x8B0;
        tio.c_lflag = 0;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) return 2;
        if (write(fd, "LA1", 3) != 3) return 3;
        close(fd);
        return 0;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    r = a.Run({"sh", "-c", "printf 'q\\n' > /dev/ttyS1"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    // Serial output accumulates across runs: the three bytes from the function come first, then
    // the shell's "q" and newline, with nothing in between.
    EXPECT_EQ(a.serial(), "LA1q\n");
}

class BoardTest : public ApplianceTest {
protected:
    // Puts the probe program on the appliance's path and sets the starting answers. As the tests
    // below use them, the first answer is the result of a power query, the second the result of a
    // board command, and the third the value a superio read delivers.
    Appliance &MakeWithProbe(appliance::BoardAnswers answers) {
        appliance::Description desc;
        desc.board = answers;
        desc.files.push_back(appliance::HostFile(appliance::BoardProbePath(), "/usr/bin/board_probe", 0755));
        return Make(desc);
    }
};

TEST_F(BoardTest, CommandRecordIsRecordedWithItsData) {
    Appliance &a = MakeWithProbe({});
    appliance::RunResult r = a.Run({"board_probe", "command", "0x5205", "LA1"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "rc=0 errno=0\n");
    auto requests = a.board_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, appliance::kBoardCommandRequest);
    // The whole 136-byte record is captured although the payload is only three bytes. The decoder
    // has to take the payload's extent from the record's length field, not from the size of the
    // capture.
    ASSERT_EQ(requests[0].data.size(), 136u);
    auto command = appliance::DecodeBoardCommand(requests[0]);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->command, 0x5205);
    EXPECT_EQ(command->length, 3);
    EXPECT_EQ(command->data, "LA1");
}

TEST_F(BoardTest, AnswersAreTheOnesTheTestChose) {
    struct Case {
        std::vector<std::string> args;
        appliance::BoardAnswers answers;
        std::string out;
        uint32_t request;
    };
    // Each row sets a nonzero value only in the answer its request should use, so a mix-up between
    // the answers would show in the output. In the superio row, 0x5A is 5 * 16 + 10, which the
    // probe prints as 90.
    const Case cases[] = {
        {{"query"}, {2, 0, 0}, "rc=2 errno=0\n", appliance::kPowerQueryRequest},
        {{"query"}, {1, 0, 0}, "rc=1 errno=0\n", appliance::kPowerQueryRequest},
        {{"superio-read"}, {0, 0, 0x5A}, "rc=0 errno=0 value=90\n", appliance::kSuperioReadRequest},
        {{"command", "0x5500"}, {0, 7, 0}, "rc=7 errno=0\n", appliance::kBoardCommandRequest},
    };
    Appliance &a = MakeWithProbe({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " answering " + c.out);
        // All rows share one appliance. Without clearing first, requests from earlier rows would
        // still be there and the check for exactly one request would fail from the second row on.
        a.ClearCaptures();
        a.SetBoardAnswers(c.answers);
        std::vector<std::string> argv{"board_probe"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        appliance::RunResult r = a.Run(argv);
        EXPECT_EQ(r.out, c.out) << r.Describe();
        auto requests = a.board_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].request, c.request);
    }
}

TEST_F(BoardTest, PowerOnScheduleRecordIsRecordedWhole) {
    Appliance &a = MakeWithProbe({});
    appliance::RunResult r = a.Run({"board_probe", "schedule", "2"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    auto requests = a.board_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].data.size(), 308u);
    auto schedule = appliance::DecodeBoardSchedule(requests[0]);
    ASSERT_TRUE(schedule.has_value());
    EXPECT_EQ(schedule->count, 2);
    EXPECT_EQ(schedule->enabled, 1);
    // The slot count is asserted before slot 1 is read. That slot is the second of the two asked
    // for, so its values also show that decoding steps correctly past the first.
    ASSERT_EQ(schedule->slots.size(), 2u);
    EXPECT_EQ(schedule->slots[1].minute, 1);
    EXPECT_EQ(schedule->slots[1].hour, 1);
    EXPECT_EQ(schedule->slots[1].weekdays, 127);
}

TEST_F(BoardTest, SuperioWriteIsRecordedAndReadBack) {
    // The starting value 0x01 differs from the 0x13 written below. Reading back 19 (0x13)
    // therefore proves that the write replaced the board's value, and that the new value lasts
    // from one program run to the next.
    Appliance &a = MakeWithProbe({0, 0, 0x01});
    ASSERT_TRUE(a.Run({"board_probe", "superio-write", "0x13"}).ok());
    appliance::RunResult r = a.Run({"board_probe", "superio-read"});
    EXPECT_EQ(r.out, "rc=0 errno=0 value=19\n");
    auto requests = a.board_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request, appliance::kSuperioWriteRequest);
    // The last of the three bytes is the 0x13 given to the probe on its command line.
    EXPECT_EQ(requests[0].data, std::string("\x04\xFA\x13", 3));
}

TEST_F(BoardTest, FunctionsRunInsideMeetTheEmulatedBoardToo) {
    Appliance &a = MakeWithProbe({2, 0, 0});
    appliance::RunResult r = a.RunFunction([] {
        int fd = open("/dev/vexabios", O_RDWR | O_CLOEXEC);
        if (fd < 0) return 1;
        // The literal must stay equal to kPowerQueryRequest, which the check on the recorded
        // request confirms. The ioctl's result is passed on as the exit code, so the configured
        // answer 2 has to come out as exit code 2.
        int answer = ioctl(fd, 0xC0044BDAUL, nullptr);
        close(fd);
        return answer;
    });
    EXPECT_EQ(r.exit_code, 2) << r.Describe();
    auto requests = a.board_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, appliance::kPowerQueryRequest);
    // On the host there is no device: the emulation never steps in there.
    EXPECT_LT(open("/dev/vexabios", O_RDWR | O_CLOEXEC), 0);
}

TEST_F(BoardTest, WithoutTheShimTheDeviceAnswersNotATypewriter) {
    Appliance &a = MakeWithProbe({2, 0, 0});
    appliance::RunOptions no_shim;
    no_shim.board_shim = false;
    appliance::RunResult r = a.Run({"board_probe", "query"}, no_shim);
    // ENOTTY comes from the ioctl and not from open, so the device node is there even without the
    // shim. The empty request list below shows that recording depends on the shim too.
    EXPECT_EQ(r.out, "rc=-1 errno=" + std::to_string(ENOTTY) + "\n") << r.Describe();
    EXPECT_TRUE(a.board_requests().empty());
}

TEST_F(ApplianceTest, BootPartitionWrittenInsideIsReadBackFromTheImage) {
    appliance::Description desc;
    desc.boot.files.push_back(appliance::File("/checksum.vexa", "123 456 zImage\n"));
    desc.factory.files.push_back(appliance::File("/EFI/BOOT/startup.nsh", "boot\n"));
    Appliance &a = Make(desc);
    // The steps are chained with &&, so one failure fails the run. The grep must come before
    // umount, while the entry still exists, and the spaces in its pattern make it match the mount
    // point as a whole field.
    appliance::RunResult r = a.Run({"sh", "-c",
                                    "mkdir -p /tmp/bootmnt && mount /dev/vexaboot2 /tmp/bootmnt && "
                                    "cat /tmp/bootmnt/checksum.vexa && "
                                    "echo new-bios > /tmp/bootmnt/bios.ROM && grep ' /tmp/bootmnt "
                                    "' /proc/mounts && umount /tmp/bootmnt"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "123 456 zImage\n/dev/vexaboot2 /tmp/bootmnt ext2 rw,relatime 0 0\n");
    // The image is read only after the umount above, which makes the kernel write the new file's
    // data back to the device.
    EXPECT_EQ(a.ReadPartitionFile(appliance::Partition::kBoot, "/bios.ROM"), "new-bios\n");
    EXPECT_EQ(a.ReadPartitionFile(appliance::Partition::kFactory, "/EFI/BOOT/startup.nsh"), "boot\n");
    // A missing file gives nullopt, which keeps it distinct from a file that exists but is empty.
    EXPECT_EQ(a.ReadPartitionFile(appliance::Partition::kBoot, "/missing"), std::nullopt);
}

TEST_F(ApplianceTest, SecondMountOfTheBootPartitionIsBusy) {
    Appliance &a = Make({});
    appliance::RunResult r = a.RunFunction([] {
        mkdir("/tmp/bootmnt", 0777);
        // Linux refuses to mount the same filesystem twice on the same mount point, so both calls
        // must name the same directory. The mkdir result needs no check, because without the
        // directory this first mount fails and returns 1.
        if (mount("/dev/vexaboot2", "/tmp/bootmnt", "ext2", MS_SILENT, nullptr) != 0) return 1;
        if (mount("/dev/vexaboot2", "/tmp/bootmnt", "ext2", MS_SILENT, nullptr) == 0) return 2;
        return errno == EBUSY ? 0 : 3;
    });
    EXPECT_TRUE(r.ok()) << r.Describe();
}

TEST_F(ApplianceTest, VolumesHaveTheirSizeAndAccessInTheMountTable) {
    appliance::Description desc;
    desc.volumes = {
        {"/volume1", 64 * kMiB, false, "/dev/vg1000/lv", {appliance::File("/upd@te/VERSION", "x\n")}},
        {"/volume2", 8 * kMiB, true, "/dev/md3", {}}};
    Appliance &a = Make(desc);
    appliance::RunResult r = a.RunFunction([] {
        struct statfs st {};
        if (statfs("/volume1", &st) != 0) return 1;
        // The cast makes the product 64 bits wide. Total size is compared for equality, because
        // stored files reduce only the free blocks.
        if (uint64_t(st.f_blocks) * st.f_bsize != 64 * kMiB) return 2;
        if (uint64_t(st.f_bavail) * st.f_bsize >= 64 * kMiB) return 3;  // the VERSION file takes a block
        if (statfs("/volume2", &st) != 0 || uint64_t(st.f_blocks) * st.f_bsize != 8 * kMiB) return 4;
        if (uint64_t(st.f_bfree) * st.f_bsize != 8 * kMiB) return 5;
        // Root bypasses permission bits but not a read-only mount, so the error must be exactly
        // EROFS.
        int fd = open("/volume2/x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EROFS) return 6;
        return 0;
    });
    EXPECT_TRUE(r.ok()) << r.Describe();
    std::string table = MountsInside(a);
    // The table shows the configured device name although the filesystem is really a tmpfs. The
    // comparison ends after "rw," because the options that follow are not fixed by this test.
    EXPECT_EQ(MountLine(table, "/volume1").rfind("/dev/vg1000/lv /volume1 tmpfs rw,", 0), 0u) << table;
    EXPECT_EQ(MountLine(table, "/volume2").rfind("/dev/md3 /volume2 tmpfs ro,", 0), 0u) << table;
    std::string version;
    EXPECT_TRUE(a.ReadFile("/volume1/upd@te/VERSION", &version));
    EXPECT_EQ(version, "x\n");
}

TEST_F(ApplianceTest, SemaphoreCreatedInsideIsPrivateToTheAppliance) {
    constexpr key_t kKey = 0x72669799;
    Appliance &a = Make({});
    appliance::RunResult r = a.RunFunction([] {
        // IPC_EXCL makes this fail if the key already exists, so success shows that the appliance
        // started without such a set. A System V set outlives the process that made it, which is
        // why a later run can find the value 7.
        int id = semget(kKey, 1, IPC_CREAT | IPC_EXCL | 0666);
        if (id < 0) return 1;
        return semctl(id, 0, SETVAL, 7) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(r.ok()) << r.Describe();
    // Later runs in the same appliance see it...
    r = a.RunFunction([] {
        int id = semget(kKey, 1, 0666);
        return id >= 0 && semctl(id, 0, GETVAL) == 7 ? 0 : 1;
    });
    EXPECT_TRUE(r.ok()) << r.Describe();
    // ...the host does not (a host set of the same key, if any, is another one).
    int host = semget(kKey, 1, 0);
    // The host lookup passes no IPC_CREAT, so the check itself leaves nothing behind on the host.
    if (host >= 0)
        EXPECT_NE(semctl(host, 0, GETVAL), 7);
    else
        EXPECT_EQ(errno, ENOENT);
}

TEST_F(ApplianceTest, KernelFilesAreTheAppliancesAndProcSysIsReadOnly) {
    appliance::Description desc;
    desc.kernel.hw_revision = "r2\n";
    desc.kernel.internal_netif_num = std::nullopt;
    Appliance &a = Make(desc);
    // The commands are separated by semicolons, so the run's status reflects only the last one.
    // Failures in the earlier ones show up in the output comparison instead.
    appliance::RunResult r = a.Run({"sh", "-c",
                                    "cat /proc/sys/kernel/vexa_hw_revision /proc/sys/kernel/vexa_hw_version; "
                                    "printf 1 > /proc/sys/kernel/vexa_install_flag; "
                                    "test -e /proc/sys/kernel/vexa_internal_netif_num || echo no-netif; "
                                    "cat /proc/sys/kernel/osrelease >/dev/null && echo osrelease"});
    EXPECT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "r2\nVX4200-j\nno-netif\nosrelease\n");
    std::string flag;
    ASSERT_TRUE(a.ReadFile("/proc/sys/kernel/vexa_install_flag", &flag));
    EXPECT_EQ(flag, "1");
    r = a.RunFunction([] {
        // The file is opened but never written, so the host's caches stay untouched even if the
        // open succeeds and the test fails.
        int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        return fd < 0 && errno == EROFS ? 0 : 1;
    });
    EXPECT_TRUE(r.ok()) << "a host sysctl was writable from inside: " << r.Describe();
}

TEST_F(ApplianceTest, ProgramsRunWithoutTheRightToSetTheClock) {
    Appliance &a = Make({});
    appliance::RunResult r = a.RunFunction([] {
        // The call gives 1 when the capability is in the bounding set, 0 when it is not and -1 on
        // error, so both bad outcomes return 1 here. A capability gone from this set cannot be
        // regained by executing a program.
        if (prctl(PR_CAPBSET_READ, CAP_SYS_TIME, 0, 0, 0) != 0) return 1;
        return 0;
    });
    EXPECT_TRUE(r.ok()) << "CAP_SYS_TIME left in the bounding set: " << r.Describe();
    r = a.Run({"grep", "^CapEff", "/proc/self/status"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    // The line reads "CapEff:", a tab and hexadecimal digits. Parsing starts after the colon, and
    // stoull skips the tab. CAP_SYS_TIME is number 25, so its mask is 0x2000000.
    unsigned long long eff = std::stoull(r.out.substr(r.out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(eff & (1ULL << CAP_SYS_TIME), 0u) << r.out;
    EXPECT_NE(eff & (1ULL << CAP_SYS_ADMIN), 0u) << r.out;  // still root otherwise
}

TEST_F(ApplianceTest, FilesToolsAndUsrOverlay) {
    appliance::Description desc;
    desc.files = {appliance::File("/etc.defaults/VERSION", "buildnumber=\"3211\"\n"),
                  appliance::File("/usr/vexa/bin/hello", "#!/bin/sh\necho hi\n", 0755),
                  appliance::File("/var/log/vexaupdate.log", "", 0600)};
    Appliance &a = Make(desc);
    appliance::RunResult r =
        a.Run({"sh", "-c",
               "hello && cat /etc.defaults/VERSION && stat -c %a /var/log/vexaupdate.log && "
               "awk 'BEGIN { print 6 * 7 }' && echo x > /usr/vexa/new && hostname && stat -c %a "
               "/tmp /dev/shm"},
              WithEnv({"PATH=/usr/vexa/bin:/usr/bin:/bin"}));
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.out, "hi\nbuildnumber=\"3211\"\n600\n42\nvos\n1777\n1777\n");
    struct stat st {};
    // This assumes that the host has no /usr/vexa of its own; on a host that does, the check fails
    // without any leak.
    EXPECT_NE(stat("/usr/vexa", &st), 0) << "a write to /usr inside reached the host";
}

TEST_F(ApplianceTest, TheAppliancesOwnToolsAreInstalledWhenBuilt) {
    const auto tools = appliance::DefaultTools();
    if (tools.empty())
        GTEST_SKIP() << "the appliance's tools (get_key_value, cksum, sfdisk, ps) are not built in "
                        "this tree";
    Appliance &a = Make({});
    for (const auto &[host, inside] : tools) {
        SCOPED_TRACE(inside);
        ASSERT_TRUE(vos_test::PathExists(host)) << host;
        const std::string want = vos_test::ReadTextFile(host);
        std::string got;
        ASSERT_TRUE(a.ReadFile(inside, &got));
        // Comparing with EXPECT_TRUE instead of EXPECT_EQ keeps a mismatch from printing two whole
        // binaries into the test log.
        EXPECT_TRUE(got == want) << "the appliance's " << inside << " is not the built tool";
        EXPECT_TRUE(a.Run({"test", "-x", inside}).ok());
    }
}

TEST_F(ApplianceTest, ModelAndInstallShapeTheDevices) {
    struct Case {
        bool raid, initrd;
        const char *present, *absent;
    };
    for (const Case c :
         {Case{true, true, "/dev/md0", "/dev/sda1"}, Case{false, false, "/dev/sda1", "/dev/md0"}}) {
        SCOPED_TRACE(c.present);
        appliance::Description desc;
        desc.raid = c.raid;
        desc.initrd = c.initrd;
        desc.system.size_bytes = 96 * kMiB;
        desc.system.files.push_back(appliance::File("/etc.defaults/VERSION", "buildnumber=\"2655\"\n"));
        // Each round replaces the previous appliance, so the plain mkdir of /tmpRoot below
        // succeeds both times.
        Appliance &a = Make(desc);
        std::string present = c.present, absent = c.absent;
        bool initrd = c.initrd;
        appliance::RunResult r = a.RunFunction([&] {
            int fd = open(present.c_str(), O_RDONLY | O_CLOEXEC);
            uint64_t size = 0;
            // BLKGETSIZE64 reports bytes and works only on block devices, so this checks the kind
            // of device as well as its size. The short-circuit order keeps the ioctl from running
            // on a failed open.
            if (fd < 0 || ioctl(fd, BLKGETSIZE64, &size) != 0 || size != 96 * kMiB) return 1;
            close(fd);
            if (access(absent.c_str(), F_OK) == 0) return 2;
            if ((access("/initrd", F_OK) == 0) != initrd) return 3;
            return 0;
        });
        EXPECT_TRUE(r.ok()) << r.Describe();
        r = a.Run(
            {"sh", "-c", "mkdir /tmpRoot && mount " + present + " /tmpRoot && grep /tmpRoot /proc/mounts"});
        EXPECT_TRUE(r.ok()) << r.Describe();
        EXPECT_EQ(r.out.rfind(present + " /tmpRoot ext4 rw", 0), 0u) << r.out;
        // This is a separate run, yet it relies on the mount made by the previous one: mounts last
        // as long as the appliance. The umount at the end has to come before the image is read
        // below.
        r = a.Run(
            {"sh", "-c", "echo 3212 > /tmpRoot/new && cat /tmpRoot/etc.defaults/VERSION && umount /tmpRoot"});
        EXPECT_EQ(r.out, "buildnumber=\"2655\"\n") << r.Describe();
        EXPECT_EQ(a.ReadPartitionFile(appliance::Partition::kSystem, "/new"), "3212\n");
    }
}

TEST_F(ApplianceTest, HdaCarriesThePartitionTable) {
    appliance::Description desc;
    // The partitions follow each other without gaps: 256 + 4980480 = 4980736, and 4980736 +
    // 4194304 = 9175040.
    desc.hda = {{256, 4980480, 0x83}, {4980736, 4194304, 0x82}, {9175040, 2097152, 0x83}};
    Appliance &a = Make(desc);
    std::string sector;
    {
        std::ifstream in(a.HostPath("/dev/hda"), std::ios::binary);
        sector.resize(512);
        ASSERT_TRUE(in.read(sector.data(), 512));
    }
    EXPECT_EQ(static_cast<unsigned char>(sector[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(sector[511]), 0xAA);
    for (size_t i = 0; i < desc.hda.size(); ++i) {
        SCOPED_TRACE(i);
        uint32_t start, count;
        // The table starts at byte 446 with 16 bytes per entry: type at offset 4, first sector at
        // 8, sector count at 12. For entry 1 the first sector is at 446 + 16 + 8 = 470. The fields
        // are unaligned, hence memcpy, and little-endian, so the comparison holds on a
        // little-endian host.
        std::memcpy(&start, &sector[446 + 16 * i + 8], 4);
        std::memcpy(&count, &sector[446 + 16 * i + 12], 4);
        EXPECT_EQ(static_cast<unsigned char>(sector[446 + 16 * i + 4]), desc.hda[i].type);
        EXPECT_EQ(start, desc.hda[i].start_sector);
        EXPECT_EQ(count, desc.hda[i].sectors);
    }
}

TEST_F(ApplianceTest, ExitStatusSignalAndTimeout) {
    Appliance &a = Make({});
    appliance::RunResult r = a.Run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    r = a.Run({"sh", "-c", "kill -9 $$"});
    EXPECT_EQ(r.signal, 9);
    r = a.Run({"sleep", "30"}, WithTimeout(1));
    EXPECT_TRUE(r.timed_out);
    // The timeout is reported both ways: the flag is set and the signal that ended the program is
    // still visible.
    EXPECT_EQ(r.signal, SIGTERM);
    r = a.Run({"no-such-program"});
    EXPECT_EQ(r.exit_code, 127);
    // cat ends only at end of file, so this also shows that the harness closes the program's input
    // after the data.
    r = a.Run({"cat"}, WithStdin("fed\n"));
    EXPECT_EQ(r.out, "fed\n");
    // The program is a child of the appliance's pid 1, never pid 1 itself.
    r = a.Run({"sh", "-c", "echo $$ $PPID"});
    EXPECT_NE(r.out.rfind("1 ", 0), 0u) << "the program must not be pid 1: " << r.out;
    EXPECT_NE(r.out.find(" 1\n"), std::string::npos) << "the program's parent must be pid 1: " << r.out;
}

// The programs under test may be sanitizer builds: with the shim preloaded ahead of the
// sanitizer runtime they must still start (this test binary stands in for them).
TEST_F(ApplianceTest, ProgramsOfThisBuildStartWithTheShimPreloaded) {
    appliance::Description desc;
    // /proc/self/exe names whichever process opens it, so it has to be resolved by the test
    // process for the copy to be this test binary.
    desc.files.push_back(appliance::HostFile("/proc/self/exe", "/usr/bin/harness_selftest", 0755));
    Appliance &a = Make(desc);
    appliance::RunResult r =
        a.Run({"harness_selftest", "--gtest_list_tests", "--gtest_filter=ApplianceTest.*"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    // Listing prints names without running any test, so no appliance is started inside this one.
    // The text searched for is this test's own name and must change with it.
    EXPECT_NE(r.out.find("ProgramsOfThisBuildStartWithTheShimPreloaded"), std::string::npos) << r.out;
}

TEST_F(ApplianceTest, ProgramsCannotSeeHostProcesses) {
    Appliance &a = Make({});
    appliance::RunResult r = a.Run({"sh", "-c", "ls /proc | grep -c '^[0-9]'"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    // pid 1 (the holder), the runner's child sh, and ls/grep: a handful, not the host's.
    EXPECT_LE(std::stoi(r.out), 5) << r.out;
    r = a.Run({"cat", "/proc/1/cmdline"});
    // The explicit length 15 keeps the final NUL: 14 characters of name plus the terminator that
    // the kernel shows after each argument.
    EXPECT_EQ(r.out, std::string("appliance-init\0", 15)) << "pid 1 must not show the test's command line";
}

// Inside there is only the loopback device, up: a server of the host, even one on the
// host's own 127.0.0.1, cannot be reached, while a program can still talk to itself.
TEST_F(ApplianceTest, ProgramsHaveOnlyTheirOwnLoopbackNetwork) {
    Appliance &a = Make({});
    appliance::RunResult r = a.Run({"cat", "/proc/net/dev"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    std::vector<std::string> devices;
    std::istringstream lines(r.out);
    // The two header lines contain no colon and drop out here. Reading the name through a stream
    // strips the padding in front of it.
    for (std::string line; std::getline(lines, line);)
        if (size_t colon = line.find(':'); colon != std::string::npos) {
            std::istringstream name(line.substr(0, colon));
            std::string n;
            name >> n;
            devices.push_back(n);
        }
    EXPECT_EQ(devices, std::vector<std::string>{"lo"}) << r.out;

    // A listening socket on the host's loopback.
    vlibc::UniqueFd server(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(server);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one and getsockname has to fetch it before
    // clients can connect.
    ASSERT_EQ(bind(server.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(server.get(), 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr *>(&addr), &len), 0);
    // Connects to the port on 127.0.0.1: 0 when connected, else the errno.
    auto connect_to = [port = addr.sin_port] {
        // The captured port is already in network byte order and is used as it is. No accept is
        // needed on the server side, because the kernel completes connections into the listen
        // backlog.
        vlibc::UniqueFd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!c) return errno;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = port;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(c.get(), reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 ? 0 : errno;
    };
    ASSERT_EQ(connect_to(), 0) << "the host itself must reach the server";
    r = a.RunFunction(connect_to);
    // The same function succeeded on the host just before, so the server was reachable there.
    // Refusal, rather than an unreachable network, also shows that the loopback inside is up with
    // nobody listening on that port.
    EXPECT_EQ(r.exit_code, ECONNREFUSED) << r.Describe();

    // The appliance's own loopback works: a server and a client inside.
    r = a.RunFunction([] {
        vlibc::UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof in;
        if (!s || bind(s.get(), reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 ||
            listen(s.get(), 1) != 0 || getsockname(s.get(), reinterpret_cast<sockaddr *>(&in), &n) != 0)
            return 10;
        vlibc::UniqueFd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!c || connect(c.get(), reinterpret_cast<sockaddr *>(&in), sizeof in) != 0) return 11;
        return 0;
    });
    EXPECT_TRUE(r.ok()) << r.Describe();
}

}  // namespace
