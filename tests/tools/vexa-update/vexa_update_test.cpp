// vexa-update as the people who look after appliances use it: the installed program run
// inside a virtual appliance, before, during and after real update runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;
using Json = nlohmann::json;

// Runs the installed program inside a virtual appliance and checks its exit code, its plain text
// and its JSON. The reports it reads are either planted by a test or left behind by real updater
// runs. Each test calls Start before anything else, since the tool is run through the appliance
// that Start sets up. Status and history work from the progress record and the log, while verify
// compares the images on the boot and factory partitions with the checksum list. Exit code 1
// stands for damaged images or an unreadable record, and 2 for a usage error.
constexpr const char *kProgram = "/usr/bin/vexa-update";

class VexaUpdateTest : public UpdaterApplianceTest {
protected:
    // Takes the arguments by value because the program path is put in front of them; callers start
    // with the subcommand.
    appliance::RunResult Tool(std::vector<std::string> args) {
        args.insert(args.begin(), kProgram);
        return app_->Run(args);
    }
    // Runs a subcommand with --json and parses its output; fails the test when it is not JSON.
    Json ToolJson(std::vector<std::string> args, int want_exit = 0) {
        args.push_back("--json");
        const appliance::RunResult r = Tool(args);
        // The exit code is a parameter because verify prints its full JSON even when it exits with
        // 1. These checks are EXPECT since gtest's ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r.exit_code, want_exit) << r.Describe();
        // With exceptions turned off, bad text gives a discarded value, so the failure shows the
        // output instead of a parse exception.
        Json j = Json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out;
        return j;
    }
    // Built from a default VersionFile, so it matches only runs of a patch that keeps the default
    // version. All four keys must be present, as each result is dereferenced.
    static std::string PatchVersion() {
        const vexa_patch::VersionFile v;
        return *v.Get("majorversion") + "." + *v.Get("minorversion") + "." + *v.Get("buildphase") + "." +
               *v.Get("buildnumber");
    }
    // The version before any test rewrites the VERSION file; it comes from the defaults of
    // Installed and not from the appliance.
    static std::string InstalledVersion() {
        const Installed i;
        return i.major + "." + i.minor + "." + i.phase + "." + i.build;
    }
};

// ---- status ----

TEST_F(VexaUpdateTest, StatusReadsTheRecordTheMessageKeyAndTheMessages) {
    // Started without a patch: no updater runs here, and status sees only the files planted below.
    Start(ApplianceDescription(BareSystem()), std::nullopt);
    const std::string log =
        "2026/03/02 09:00:00\tStart of the update...\n"
        "2026/03/02 09:00:05\tFailed to accomplish the update! (errno = 16)\n";
    const std::string extra =
        "Insufficient capacity for update. Please make sure the volume has at least 5.00 MB available.";
    struct Case {
        const char *progress;  // nullptr: no progress file
        const char *state;
        // Held as Json so that nullptr means a JSON null. A running record has a percent but no
        // result or key; a finished one has a result and key but a null percent.
        Json stage, percent, result, key;
        // Comes from the last log line and not from the progress record, which is why the C:-26
        // row still expects errno = 16.
        const char *message;
        const char *extra;
    };
    // The row without a progress file has to stay first. No row deletes that file, and the log is
    // also written only from the second row on, hence the empty message in the first.
    const Case cases[] = {
        {nullptr, "none", nullptr, nullptr, nullptr, nullptr, "", ""},
        {"A:0:        ", "running", "A", 0, nullptr, nullptr, "Failed to accomplish the update! (errno = 16)",
         ""},
        {"P:40:      ", "running", "P", 40, nullptr, nullptr, "Failed to accomplish the update! (errno = 16)",
         ""},
        {"A:-16:      ", "failed", "A", nullptr, 16, "error_bootmedia_space",
         "Failed to accomplish the update! (errno = 16)", extra.c_str()},
        {"C:-26:      ", "failed", "C", nullptr, 26, "error_patch",
         "Failed to accomplish the update! (errno = 16)", extra.c_str()},
        // A stale extra message of an earlier failure is no part of a success.
        {"R:0:      ", "succeeded", "R", nullptr, 0, "upgrade_success",
         "Failed to accomplish the update! (errno = 16)", ""},
    };
    // Written once and present for every row, so the rows that expect an empty extra message prove
    // that status holds it back unless the record is a failure.
    ASSERT_TRUE(app_->WriteFile("/tmp/update.message", ExtraMessageFile(extra)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.progress ? c.progress : "(no file)");
        if (c.progress) {
            ASSERT_TRUE(app_->WriteFile("/tmp/update.progress", c.progress));
            ASSERT_TRUE(app_->WriteFile("/var/log/vexaupdate.log", log));
        }
        const Json j = ToolJson({"status"});
        EXPECT_EQ(j.value("state", ""), c.state);
        EXPECT_EQ(j["stage"], c.stage);
        EXPECT_EQ(j["percent"], c.percent);
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["key"], c.key);
        // The fallback "?" differs from the empty string, so a missing key cannot pass for an
        // empty message.
        EXPECT_EQ(j.value("message", "?"), c.message);
        EXPECT_EQ(j.value("extra_message", "?"), c.extra);
    }
    // The same failure as a person reads it.
    ASSERT_TRUE(app_->WriteFile("/tmp/update.progress", "P:-16:      "));
    const appliance::RunResult r = Tool({"status"});
    // Status exits with 0 although the update it describes failed: the code tells whether the
    // report could be read, not how the update went.
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.out,
              "state:         failed\n"
              "stage:         boot partition (P)\n"
              "result:        16 (error_bootmedia_space)\n"
              "message:       Failed to accomplish the update! (errno = 16)\n"
              "extra message: " +
                  extra + "\n");
}

TEST_F(VexaUpdateTest, StatusRefusesALinkPlantedAtTheProgressFile) {
    Start(ApplianceDescription(BareSystem()), std::nullopt);
    // The target holds a valid success record. If status followed the link it would report success
    // and exit with 0, so the checks below can pass only when the link itself is refused.
    ASSERT_TRUE(app_->WriteFile("/tmp/elsewhere", "R:0:      "));
    // The link is created through the host's path to the appliance's /tmp, but its target is
    // written as the program inside sees it.
    ASSERT_EQ(::symlink("/tmp/elsewhere", app_->HostPath("/tmp/update.progress").c_str()), 0);
    const appliance::RunResult r = Tool({"status"});
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_NE(r.err.find("cannot open /tmp/update.progress"), std::string::npos) << r.err;
}

// A reader started with the update follows it record by record to its result; every
// record it shows is a whole one, in the order the run writes them.
TEST_F(VexaUpdateTest, StatusFollowsARunningUpdateToItsResultThenShowsIt) {
    Start(ApplianceDescription());
    // The follower starts first, in the background. The updater's code is saved in rc before wait
    // replaces $?, so the echo writes the updater's code and then the follower's. Error output
    // goes into the same file, where it would fail the JSON parse below.
    const std::string script = std::string(kProgram) +
                               " status --follow --json > /tmp/follow.json 2>&1 & follower=$!; " + kPatchDir +
                               "/updater; rc=$?; wait $follower; echo \"$rc $?\" > /tmp/rc";
    const appliance::RunResult run = app_->Run({"/bin/sh", "-c", script});
    // The shell ends with the status of the echo, so this shows only that the script ran; the two
    // codes that matter are in /tmp/rc.
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    EXPECT_EQ(File("/tmp/rc"), "0 0\n");  // the update and the follower both ended with 0

    // Stages are compared by their position here. A stage may repeat or be skipped, as A to C
    // gives 0 <= 2, but going back fails, as C to P gives 2 <= 1.
    const std::string order = "APCR";
    std::vector<Json> seen;
    const std::string text = File("/tmp/follow.json");
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // Each record must be a complete line; a tail without its newline means that the output
        // was cut off.
        ASSERT_NE(end, std::string::npos) << text;
        Json j = Json::parse(text.substr(pos, end - pos), nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << text;
        seen.push_back(j);
        pos = end + 1;
    }
    ASSERT_FALSE(seen.empty());
    // Before the run's first record the follower may see no file at all.
    if (seen.front()["state"] == "none") seen.erase(seen.begin());
    // Checked again because the erase may have removed the only entry, and the loop and back()
    // need one.
    ASSERT_FALSE(seen.empty()) << text;
    // Stops one short of the end: every record but the last must be running, and the last is
    // checked after the loop.
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i]["state"], "running") << text;
        const std::string a = seen[i]["stage"], b = seen[i + 1]["stage"];
        const size_t ia = order.find(a), ib = order.find(b);
        ASSERT_NE(ia, std::string::npos) << text;
        EXPECT_LE(ia, ib) << text;
        // The final record has a null percent, so numbers are compared only when the next record
        // has one. Within a stage the percent must rise strictly, which also means the follower
        // does not print the same record twice.
        if (ia == ib && seen[i + 1]["percent"].is_number()) {
            EXPECT_LT(seen[i]["percent"], seen[i + 1]["percent"]) << text;
        }
    }
    EXPECT_EQ(seen.back()["state"], "succeeded") << text;
    EXPECT_EQ(seen.back()["result"], 0);
    EXPECT_EQ(seen.back()["key"], "upgrade_success");

    // After the run.
    const Json after = ToolJson({"status"});
    EXPECT_EQ(after["state"], "succeeded");
    EXPECT_EQ(after["stage"], "R");
    EXPECT_EQ(after["message"], kUpdateDone);
}

// ---- history ----

TEST_F(VexaUpdateTest, HistoryListsRealRunsNewestFirstWithoutTheOtherInvocations) {
    Start(ApplianceDescription());
    ASSERT_EQ(Run({}).exit_code, 0);
    ASSERT_EQ(Run({"-h"}).exit_code, 0);  // logs its start, updates nothing
    // The patch's build is now no newer than the installed one: the analysis refuses it.
    Installed newer;
    newer.build = "3000";
    ASSERT_TRUE(app_->WriteFile("/etc.defaults/VERSION", VersionText(newer)));
    ASSERT_EQ(Run({}).exit_code, 10);

    const Json runs = ToolJson({"history"});
    ASSERT_TRUE(runs.is_array());
    // Three invocations were logged, but the help run gives no entry. The lines below index both
    // entries, so a wrong count ends the test.
    ASSERT_EQ(runs.size(), 2u) << runs.dump(2);
    EXPECT_EQ(runs[0]["result"], 10);
    EXPECT_EQ(runs[0]["key"], "error_version");
    EXPECT_EQ(runs[0]["outcome"], "failed");
    EXPECT_EQ(runs[0]["patch_version"], nullptr);  // refused before the version line
    EXPECT_EQ(runs[1]["result"], 0);
    EXPECT_EQ(runs[1]["outcome"], "succeeded");
    // The successful run came before the VERSION file was rewritten with build 3000, so its from
    // version is still the default one.
    EXPECT_EQ(runs[1]["from_version"], InstalledVersion());
    EXPECT_EQ(runs[1]["patch_version"], PatchVersion());
    const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)");
    for (const Json &run : runs) {
        EXPECT_TRUE(std::regex_match(run["start"].get<std::string>(), stamp)) << run;
        // Comparing the stamps as text orders them by time, because their fields have a fixed
        // width and go from year to second.
        EXPECT_LE(run["start"].get<std::string>(), run["end"].get<std::string>()) << run;
    }
    // The newest run comes first. Equal stamps are allowed, since two runs can touch within the
    // same second.
    EXPECT_GE(runs[0]["start"].get<std::string>(), runs[1]["end"].get<std::string>());

    const appliance::RunResult r = Tool({"history"});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    // Matches the whole output, so an extra line would fail. The refused run shows a dash for each
    // version, and the dots of the real versions are escaped so that they match only dots.
    const std::regex human(
        "START +END +FROM +PATCH +RESULT\n"
        "[0-9/]+ [0-9:]+  [0-9/]+ [0-9:]+  - +- +10 \\(error_version\\)\n"
        "[0-9/]+ [0-9:]+  [0-9/]+ [0-9:]+  " +
        std::regex_replace(InstalledVersion(), std::regex("\\."), "\\.") + " +" +
        std::regex_replace(PatchVersion(), std::regex("\\."), "\\.") + " +0 \\(upgrade_success\\)\n");
    EXPECT_TRUE(std::regex_match(r.out, human)) << r.out;
}

// ---- verify ----

// A boot partition whose list also carries the BIOS image and the boot loader, so that a
// change to any kind of image shows; `damage` changes one file after the list is made.
struct Damage {
    const char *name;  // "zImage", "bios.ROM", "VexaBootLoader.efi" ...
    bool remove;       // the file is gone instead of changed
    const char *partition;
    // Differs from name only for the boot loader: the list names it without a path, while verify
    // shows where it lies on the factory partition.
    const char *shown;  // the name verify shows
};

// A null damage gives intact partitions. Otherwise the list still describes the images as they
// were before the damage.
appliance::Description ListedEverything(const Damage *damage) {
    appliance::Description spec = ApplianceDescription(BareSystem());
    // The default images are dropped so that the partitions hold nothing but the six images made
    // here and their list.
    spec.boot.files.clear();
    spec.factory.files.clear();
    struct Image {
        std::string name, data;
        bool factory;
    };
    std::vector<Image> images;
    for (const char *name : {"zImage", "rd.gz", "vender", "grub_cksum.vexa", "bios.ROM"})
        images.push_back({name, vexa_patch::FillerBytes(std::string("verify ") + name, 3000), false});
    images.push_back({"VexaBootLoader.efi", vexa_patch::FillerBytes("verify loader", 4000), true});
    std::string list;
    std::vector<vexa_patch::ChecksumRecord> records;
    for (Image &image : images) {
        vexa_patch::ChecksumRecord rec;
        std::string error;
        EXPECT_TRUE(vexa_patch::ChecksumRecordOf(image.name, image.data, std::nullopt, &rec, &error))
            << error;
        list += rec.Line() + "\n";
        records.push_back(rec);
        // The record is already in the list at this point, so the change shows up as a mismatch.
        // Damaging the image earlier would give a list that agrees with the damaged data.
        if (damage != nullptr && image.name == damage->name) {
            // The image stays in the list but is put on no partition, which verify has to report
            // as missing.
            if (damage->remove) continue;
            // Flips one bit and keeps the length, so a check of the size alone would not notice
            // it.
            image.data[0] = static_cast<char>(image.data[0] ^ 0x01);
        }
        if (image.factory)
            spec.factory.files.push_back(appliance::File("/EFI/boot/" + image.name, image.data));
        else
            spec.boot.files.push_back(appliance::File("/" + image.name, image.data));
    }
    // The trailer covers all records, including that of a removed image, so the list itself
    // remains consistent.
    list += vexa_patch::ChecksumTrailer(records) + "\n";
    spec.boot.files.push_back(appliance::File("/checksum.vexa", list));
    return spec;
}

TEST_F(VexaUpdateTest, VerifyFindsAFlippedByteInEachKindOfImageAndAMissingImage) {
    const Damage cases[] = {
        {"zImage", false, "boot", "zImage"},
        {"grub_cksum.vexa", false, "boot", "grub_cksum.vexa"},
        {"bios.ROM", false, "boot", "bios.ROM"},
        {"VexaBootLoader.efi", false, "factory", "EFI/boot/VexaBootLoader.efi"},
        {"rd.gz", true, "boot", "rd.gz"},
        {"VexaBootLoader.efi", true, "factory", "EFI/boot/VexaBootLoader.efi"},
    };
    // In the order of the list, which verify keeps; the undamaged case compares name by name.
    const std::vector<std::string> all = {"zImage",          "rd.gz",    "vender",
                                          "grub_cksum.vexa", "bios.ROM", "EFI/boot/VexaBootLoader.efi"};
    {
        SCOPED_TRACE("undamaged");
        Start(ListedEverything(nullptr), std::nullopt);
        const Json j = ToolJson({"verify"}, 0);
        ASSERT_EQ(j["files"].size(), all.size()) << j.dump(2);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(j["files"][i]["name"], all[i]);
            EXPECT_EQ(j["files"][i]["state"], "good") << j["files"][i];
        }
        EXPECT_EQ(j["all_good"], true);
    }
    for (const Damage &d : cases) {
        SCOPED_TRACE(std::string(d.name) + (d.remove ? " removed" : " changed"));
        // The earlier appliance is released before the next one is started with its own damaged
        // image.
        app_.reset();
        Start(ListedEverything(&d), std::nullopt);
        const Json j = ToolJson({"verify"}, 1);
        // A removed image must still have an entry, so the count is the same in every case.
        ASSERT_EQ(j["files"].size(), all.size()) << j.dump(2);
        for (const Json &f : j["files"]) {
            const bool hit = f["name"] == d.shown;
            // Files other than the damaged one must stay good, so one fault may not spill over to
            // its neighbours.
            EXPECT_EQ(f["state"], hit ? (d.remove ? "missing" : "changed") : "good") << f;
            if (hit) {
                EXPECT_EQ(f["partition"], d.partition);
            }
        }
        EXPECT_EQ(j["all_good"], false);
        // Both partitions were released again, and the install count lowered.
        EXPECT_EQ(File("/proc/sys/kernel/vexa_install_flag").substr(0, 1), "0");
        const std::string mounts = File("/proc/mounts");
        EXPECT_EQ(mounts.find("/tmp/bootmnt"), std::string::npos) << mounts;
        // The text check below looks for a "changed" line, which a removed image does not produce.
        if (d.remove) continue;
        const appliance::RunResult r = Tool({"verify"});
        EXPECT_EQ(r.exit_code, 1);
        // The pattern starts at a line start, and the partition note is optional because the same
        // pattern serves the boot images and the loader.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)changed     " + std::string(d.shown) +
                                                        "( \\(factory partition\\))?: checksum [^\n]*\n")))
            << r.out;
    }
}

// After a real update every image it installed verifies, as its own verify step found;
// the boot loader, which the update's list never names, is shown but is no fault.
TEST_F(VexaUpdateTest, VerifyAfterARealUpdateFindsEveryInstalledImageGood) {
    Start(ApplianceDescription());
    const appliance::RunResult run = Run({});
    ASSERT_EQ(run.exit_code, 0) << run.Describe();
    const std::optional<std::string> list =
        app_->ReadPartitionFile(appliance::Partition::kBoot, "/checksum.vexa");
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> listed;
    // Captures the third of five fields, the name. The newline belongs to the start of a match and
    // not to its end, so consecutive lines all match. The regex is a named object because the
    // iterator keeps a pointer to it.
    static const std::regex record(R"((?:^|\n)\S+\s+\S+\s+(\S+)\s+\S+\s+\S+)");
    for (std::sregex_iterator it(list->begin(), list->end(), record), end; it != end; ++it)
        listed.push_back((*it)[1]);
    // Guards the comparison below: an empty list would equal an empty set of good files and prove
    // nothing.
    ASSERT_GE(listed.size(), 4u) << *list;

    const Json j = ToolJson({"verify"}, 0);
    std::vector<std::string> good, unlisted;
    for (const Json &f : j["files"]) {
        if (f["state"] == "good") {
            good.push_back(f["name"]);
        } else if (f["state"] == "not listed") {
            unlisted.push_back(f["name"]);
        } else {
            ADD_FAILURE() << f;
        }
    }
    // Compares order as well as names: verify must show the listed images in the order of the
    // list.
    EXPECT_EQ(good, listed) << j.dump(2);
    EXPECT_EQ(unlisted, std::vector<std::string>{"EFI/boot/VexaBootLoader.efi"}) << j.dump(2);
    EXPECT_EQ(j["all_good"], true);
}

// ---- the command line ----

TEST_F(VexaUpdateTest, EverySubcommandHasHelpAndUsageErrorsExitTwo) {
    Start(ApplianceDescription(BareSystem()), std::nullopt);
    for (const char *sub : {"status", "history", "verify"}) {
        const appliance::RunResult r = Tool({sub, "--help"});
        EXPECT_EQ(r.exit_code, 0) << sub << r.Describe();
        EXPECT_TRUE(r.out.starts_with(std::string("usage: vexa-update ") + sub)) << r.out;
    }
    const appliance::RunResult top = Tool({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    for (const char *sub : {"status", "history", "verify"})
        EXPECT_NE(top.out.find(std::string("  ") + sub), std::string::npos);

    // No subcommand, an unknown one, an unknown option, stray words, and --follow, which status
    // takes but verify does not.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"stats"}, {"status", "--bogus"}, {"status", "now"}, {"history", "x"}, {"verify", "--follow"},
    };
    for (const auto &args : cases) {
        const appliance::RunResult r = Tool(args);
        EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args) << r.Describe();
        EXPECT_NE(r.err.find("usage: vexa-update"), std::string::npos) << r.err;
        // The usage text goes to the error output only, so a script that reads standard output
        // gets nothing it could take for a report.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
