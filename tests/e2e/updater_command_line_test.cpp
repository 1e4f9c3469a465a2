// The updater's command line, start sequence and report files, seen from the appliance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;

class UpdaterCommandLine : public UpdaterApplianceTest {};

TEST_F(UpdaterCommandLine, HelpReportsTheStartFirst) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    const appliance::RunResult r = Run({"-h"});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(Progress(), "A:0:      ");
    EXPECT_NE(UpdateLog().find("\tStart of the update...\n"), std::string::npos) << UpdateLog();
    EXPECT_TRUE(Logged("Start of the updater..."));
    EXPECT_NE(r.out.find("\nupdater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start]"
                         "[-p version file]] [-d vol]\n -g: for group update\n -c: Do configuration upgrade\n"
                         " -p: version file path for '-c' option \n"
                         " -v: specify an avaible volume for upgrade task.\n"
                         " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to "
                         "VexaUpgrade.tar.gz\n"
                         " -d: specify an upd@ter path and check version of system on disk.\n"),
              std::string::npos)
        << r.out;

    // The order, from the program's own writes: the progress record, then the log line,
    // then the help text on standard output.
    int status = -1;
    const std::string trace = WriteTrace({"-h"}, &status, 512);
    EXPECT_EQ(status, 0) << trace;
    const size_t progress = trace.find(R"(, "A:0:      ", )");
    const size_t log_line = trace.find(R"(\tStart of the update...", )");
    const size_t help = trace.find(R"(write(1, )");
    ASSERT_NE(progress, std::string::npos) << trace;
    ASSERT_NE(log_line, std::string::npos) << trace;
    ASSERT_NE(help, std::string::npos) << trace;
    EXPECT_NE(trace.find(R"(\nupdater [-h] [[-g][-v vol][-x]])", help), std::string::npos) << trace;
    EXPECT_LT(progress, log_line) << trace;
    EXPECT_LT(log_line, help) << trace;
}

TEST_F(UpdaterCommandLine, FirstRecordOverwritesALongerOldOne) {
    appliance::Description spec = ApplianceDescription();
    spec.files.push_back(appliance::File("/tmp/update.progress", "C:-26:      "));
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    ASSERT_EQ(Run({"-h"}).exit_code, 0);
    EXPECT_EQ(Progress(), "A:0:        ");
}

TEST_F(UpdaterCommandLine, UpdateLogPastItsLimitIsEmptiedFirst) {
    struct Case {
        size_t size;
        bool emptied;
    };
    for (const Case c : {Case{10000, false}, Case{10001, true}}) {
        SCOPED_TRACE(c.size);
        appliance::Description spec = ApplianceDescription();
        spec.files.push_back(appliance::File("/var/log/vexaupdate.log", std::string(c.size - 1, 'x') + "\n"));
        ASSERT_NO_FATAL_FAILURE(Start(spec));
        ASSERT_EQ(Run({"-h"}).exit_code, 0);
        const std::string log = UpdateLog();
        EXPECT_EQ(log.rfind(std::string(c.size - 1, 'x'), 0) == 0, !c.emptied);
        EXPECT_EQ(log.size(), (c.emptied ? 0 : c.size) +
                                  std::string("2026/12/15 00:00:00\tStart of the update...\n").size());
    }
}

TEST_F(UpdaterCommandLine, InvalidOptionsExit255) {
    struct Case {
        std::vector<std::string> args;
    };
    // "--help" is not an option of this program either, but the help is one letter away.
    const Case cases[] = {{{"-z"}}, {{"-v"}}, {{"-g", "-q"}}, {{"--help"}}};
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        app_->ClearCaptures();
        const appliance::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        // The parser answers '?' for an option outside the list and for a missing argument.
        EXPECT_TRUE(Logged("updater: invalid option [?]"));
        EXPECT_TRUE(Logged("updater: run 'updater -h' for the options"));
        EXPECT_NE(r.err.find("updater: run 'updater -h' for the options\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Progress(), "A:0:      ");
    }
}

// A value longer than its setting is refused, not cut: a cut path names another folder.
// Each folder named by a cut value holds a decoy (a patch VERSION of build 3100, a boot
// image backup folder) that the run must neither read nor remove. The value cut to the
// limit, given as it is, shows that the decoy would be found there.
TEST_F(UpdaterCommandLine, ValuesLongerThanTheirLimitAreRefused) {
    const std::string long_dir = "/volume1/a_rather_long_directory_name/upd@te";  // 44
    const std::string cut_dir = long_dir.substr(0, 31);
    const std::string long_version = "/tmp/" + std::string(118, 'v') + "/VERSION";  // 128
    struct Case {
        std::vector<std::string> args;
        const char *refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {{"-d", long_dir}, "updater: the value of -d is longer than its limit of 31 characters"},
        {{"-g", "-v", long_dir}, "updater: the value of -v is longer than its limit of 31 characters"},
        {{"-r", long_dir}, "updater: the value of -r is longer than its limit of 31 characters"},
        {{"-c", "before_service_start", "-p", long_version},
         "updater: the value of -p is longer than its limit of 127 characters"},
        {{"-c", std::string(64, 's'), "-p", "/etc.defaults/VERSION"},
         "updater: the value of -c is longer than its limit of 63 characters"},
        {{"-d", cut_dir}, nullptr},
    };
    appliance::Description spec = ApplianceDescription();
    spec.initrd = false;  // a network install: the on-disk check compares with the disk
    Installed on_disk;
    on_disk.build = "2999";
    InstallOnDisk(&spec, on_disk);
    vexa_patch::VersionFile decoy;
    decoy.Set("buildnumber", "3100");
    spec.files.push_back(appliance::File(cut_dir + "/VERSION", decoy.Text()));
    spec.files.push_back(appliance::File(cut_dir + "/vexab@ckup/zImage", "old image"));
    spec.files.push_back(appliance::File(long_dir + "/.keep", ""));
    ASSERT_NO_FATAL_FAILURE(Start(spec));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        app_->ClearCaptures();
        const appliance::RunResult r = Run(c.args);
        if (!c.refusal) {
            EXPECT_EQ(r.exit_code, 0) << r.Describe();
            EXPECT_TRUE(Logged("orgBuildNumber = 2999, newBuildNumber=3100"));
            continue;
        }
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        EXPECT_TRUE(Logged(c.refusal));
        EXPECT_NE(r.err.find(std::string(c.refusal) + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(LoggedMatching(".*newBuildNumber.*"));
        EXPECT_EQ(File(cut_dir + "/vexab@ckup/zImage"), "old image");
        EXPECT_EQ(Progress(), "A:0:      ");
    }
}

// The migration run refuses bad arguments before any migration: the 255 must come from
// that refusal (its log line), not from the migrations themselves. The same line is on
// standard error, so that whoever started the program sees why.
TEST_F(UpdaterCommandLine, MigrationRunWithoutVersionFileExits255) {
    struct Case {
        std::vector<std::string> args;
        const char *line;
    };
    const Case cases[] = {
        {{"-c", "before_service_start"}, "bad parameters"},
        {{"-c", "before_service_start", "-p", ""}, "bad parameters"},
        {{"-c", "All", "-p", "/etc.defaults/VERSION"}, "bad parameters: All"},
        {{"-c", "bogus_stage", "-p", "/etc.defaults/VERSION"}, "bad parameters: bogus_stage"},
        {{"-c", "before_service_start", "-p", "/nonexistent"}, "failed to get buildnumber from /nonexistent"},
        {{"-c", "all", "-p", "/etc/vexainfo.conf"}, "failed to get buildnumber from /etc/vexainfo.conf"},
    };
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        app_->ClearCaptures();
        const appliance::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(r.err, std::string("updater: ") + c.line + "\n");
        EXPECT_NE(UpdateLog().find("\tStart of the update...\n"), std::string::npos);
    }
}

// The patch directory is the directory part of the program's own path; a bare program
// name means "<volume>/upd@te". A wrong patch directory would end the run with code 3.
TEST_F(UpdaterCommandLine, PatchDirectoryFromTheProgramPath) {
    struct Case {
        const char *name;
        std::string patch_dir;
        std::string program;
        std::string cwd;
        std::vector<std::string> args;
    };
    // An absolute name too long for the run's 256-byte patch directory: getcwd fails
    // there, and the run must go on with the directory it is in, not with the relative
    // "sub" once more from inside it.
    const std::string deep =
        "/tmp/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
    const Case cases[] = {
        {"relative ./updater", kPatchDir, "./updater", kPatchDir, {}},
        {"relative sub/updater, absolute name too long", deep + "/sub", "sub/updater", deep, {}},
        {"bare name, default volume", "/volume1/upd@te", "updater", "/", {}},
        {"bare name, -v volume", "/volume2/upd@te", "updater", "/", {"-v", "/volume2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = ApplianceDescription();
        spec.volumes.push_back(
            appliance::VolumeDesc{"/volume2", 64 * appliance::kMiB, false, "/dev/vg1001/lv", {}});
        // The patch is unpacked into a new directory of an existing one: make the parents
        // of the deep one.
        if (c.cwd == deep) spec.files.push_back(appliance::File(deep + "/.keep", ""));
        ASSERT_NO_FATAL_FAILURE(Start(spec, PatchSpec(), c.patch_dir));
        const appliance::RunResult r =
            Run(c.args, c.program, c.cwd, {"PATH=" + c.patch_dir + ":/usr/sbin:/usr/bin:/sbin:/bin"});
        // Past the analysis of the patch found there, on to the end of the update.
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        EXPECT_NE(UpdateLog().find("\tUpgrade from version 4.1.1.2900 to version"), std::string::npos)
            << UpdateLog();
        EXPECT_FALSE(LoggedMatching("fail to chdir.*"));
    }
}

TEST_F(UpdaterCommandLine, MissingPatchDirectoryEndsWithCode3) {
    ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
    // Started by a bare name, the program looks for its patch at /volume1/upd@te.
    const appliance::RunResult r =
        Run({}, "updater", "/", {"PATH=" + std::string(kPatchDir) + ":/usr/bin:/bin"});
    EXPECT_EQ(r.exit_code, 3) << r.Describe();
    EXPECT_EQ(Progress(), "A:-3:      ");
    EXPECT_TRUE(LoggedMatching("fail to chdir, errno = 2, .*"));
    EXPECT_NE(UpdateLog().find("\tFailed to accomplish the update! (errno = 3)\n"), std::string::npos);
}

// A volume that is not an existing folder is refused before anything is written to it:
// the run ends with code 3, as for a patch directory it cannot enter, and neither the
// folder nor a backup or staged archive appears on the root file system.
TEST_F(UpdaterCommandLine, VolumeThatIsNoFolderEndsWithCode3) {
    struct Case {
        const char *volume;
        const char *line;
    };
    const Case cases[] = {
        {"/nonexistent", "volume /nonexistent is not a folder, errno = 2, No such file or directory"},
        {"/etc/vexainfo.conf", "volume /etc/vexainfo.conf is not a folder, errno = 20, Not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.volume);
        for (const char *option : {"-v", "-r"}) {
            SCOPED_TRACE(option);
            app_.reset();
            ASSERT_NO_FATAL_FAILURE(Start(ApplianceDescription()));
            const std::string boot = PartitionListing(appliance::Partition::kBoot);
            const appliance::RunResult r = Run({option, c.volume});
            EXPECT_EQ(r.exit_code, 3) << r.Describe();
            EXPECT_EQ(Progress(), "A:-3:      ");
            EXPECT_TRUE(Logged(c.line));
            EXPECT_NE(UpdateLog().find("\tFailed to accomplish the update! (errno = 3)\n"),
                      std::string::npos);
            EXPECT_FALSE(Exists("/nonexistent"));
            EXPECT_TRUE(Exists(std::string(kPatchDir) + "/hda1.tgz"));
            EXPECT_EQ(PartitionListing(appliance::Partition::kBoot), boot);
        }
    }
}

// Paths from the command line and the program's own path may reach shell command lines
// only quoted. Each value below carries commands that would create a marker at the
// appliance's root (absolute paths, so that the marker lands there whatever directory the
// shell runs in). Every run must get as far as it can with that value, which its exit
// status and a log line show, and no marker may appear.
TEST_F(UpdaterCommandLine, ShellMetacharactersInPathsRunNothing) {
    struct Case {
        const char *name;
        std::string patch_dir;  // where the patch is unpacked
        std::string program;    // the path the updater is started by
        std::string cwd;
        std::vector<std::string> args;
        int status;
        bool analysed;                // the analysis ran (not with -g and -r)
        bool update_run;              // an update run: the boot-loader script runs (not with -d)
        std::string volume_dir = "";  // a folder made for the volume path, when not empty
                                      // (a volume that is no folder ends the run with code 3)
    };
    // A network install migrates nothing: every other stage is built, so the update runs
    // to its end, through every command line that carries these paths.
    constexpr int kCompleted = 0;
    const std::string odd_volume = "/tmp/$(touch /pwned2)";
    const std::string odd_dir = "/tmp/a$(touch /pwned6)`touch /pwned7`;touch /pwned8";
    // Blanks, both quotes, a command list, a substitution of each kind and a newline.
    const std::string quoted_dir = "/tmp/a b;$(touch /pwned9)`touch /pwned10`'\"\n c";
    const std::string quoted_volume = "/tmp/v'\"\n;$(touch /pwned11)";  // 27 characters
    const Case cases[] = {
        {"-v with a command list",
         kPatchDir,
         "",
         "/",
         {"-v", "/volume1; touch /pwned1"},
         kCompleted,
         true,
         true,
         "/volume1; touch /pwned1"},
        {"-v naming the patch directory of a bare program name",
         odd_volume + "/upd@te",
         "updater",
         "/",
         {"-v", odd_volume},
         kCompleted,
         true,
         true},
        // A relative volume is looked up from the patch directory, where the run works.
        {"-r with backquotes",
         kPatchDir,
         "",
         "/",
         {"-r", "`touch /pwned3`"},
         kCompleted,
         false,
         true,
         std::string(kPatchDir) + "/`touch /pwned3`"},
        {"-g -v with quotes",
         kPatchDir,
         "",
         "/",
         {"-g", "-v", "/x' ; touch /pwned4 '"},
         kCompleted,
         false,
         true,
         "/x' ; touch /pwned4 '"},
        {"-d with a command substitution",
         "/tmp/$(touch /pwned5)",
         "",
         "/",
         {"-d", "/tmp/$(touch /pwned5)"},
         0,
         true,
         false},
        {"patch directory named like commands, absolute program path",
         odd_dir,
         odd_dir + "/updater",
         "/tmp",
         {},
         kCompleted,
         true,
         true},
        {"patch directory named like commands, relative program path",
         odd_dir,
         odd_dir.substr(5) + "/updater",
         "/tmp",
         {},
         kCompleted,
         true,
         true},
        {"patch directory with blanks, quotes and a newline",
         quoted_dir,
         "",
         "/",
         {},
         kCompleted,
         true,
         true},
        {"-v with quotes and a newline, the folder there",
         kPatchDir,
         "",
         "/",
         {"-v", quoted_volume},
         kCompleted,
         true,
         true,
         quoted_volume},
    };
    static const char *const kMarkers[] = {"/pwned1", "/pwned2",  "/pwned3",  "/pwned4",
                                           "/pwned5", "/pwned6",  "/pwned7",  "/pwned8",
                                           "/pwned9", "/pwned10", "/pwned11", "/tmp/pwned"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description spec = ApplianceDescription();
        spec.initrd = false;  // a network install: the analysis also mounts the disk's system
        Installed on_disk;
        on_disk.build = "2999";
        InstallOnDisk(&spec, on_disk);
        // The patch goes into a new directory of an existing one.
        const std::string parent = c.patch_dir.substr(0, c.patch_dir.rfind('/'));
        spec.files.push_back(appliance::File(parent + "/.keep", ""));
        vexa_patch::PatchSpec patch = PatchSpec();
        // Proof that the shell command line of the boot-loader step really ran.
        patch.files["uboot_do_upd.sh"] = vexa_patch::FileItem{"echo ran > /tmp/uboot.ran\n", 0755};
        ASSERT_NO_FATAL_FAILURE(Start(spec, patch, c.patch_dir));
        // The folder and its parents ("/volume1; touch /pwned1" is a folder "pwned1" in
        // "/volume1; touch ").
        for (size_t end = c.volume_dir.find('/', 1); !c.volume_dir.empty();
             end = c.volume_dir.find('/', end + 1)) {
            const std::string part = app_->HostPath(c.volume_dir.substr(0, end));
            ASSERT_TRUE(::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST)
                << part << ": " << std::strerror(errno);
            if (end == std::string::npos) break;
        }

        const std::string program = c.program.empty() ? c.patch_dir + "/updater" : c.program;
        const appliance::RunResult r =
            Run(c.args, program, c.cwd, {"PATH=" + c.patch_dir + ":/usr/sbin:/usr/bin:/sbin:/bin"});
        EXPECT_EQ(r.exit_code, c.status) << r.Describe();
        // The analysis read this patch and the system on the disk, mounted through the
        // shell's mount command line.
        if (c.analysed) {
            EXPECT_TRUE(Logged("orgBuildNumber = 2999, newBuildNumber=3000"));
        } else {
            EXPECT_FALSE(Logged("orgBuildNumber = 2999, newBuildNumber=3000"));
        }
        if (c.update_run) {
            EXPECT_EQ(File("/tmp/uboot.ran"), "ran\n");
            EXPECT_TRUE(Logged("Congratulation!! The update has been completed!!"));
        }
        // The archive was staged in the folder the volume path names, and nowhere else
        // (-g and -r, which skip the analysis, stage nothing).
        if (!c.volume_dir.empty() && c.analysed) {
            EXPECT_TRUE(Exists(c.volume_dir + "/VexaUpgrade.tar") ||
                        Exists(c.volume_dir + "/VexaUpgrade.tar.gz"));
            EXPECT_FALSE(Exists("/volume1/VexaUpgrade.tar") || Exists("/volume1/VexaUpgrade.tar.gz"));
        }
        for (const char *marker : kMarkers) EXPECT_FALSE(Exists(marker)) << marker;
    }
}

}  // namespace
