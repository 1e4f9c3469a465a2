// vexa-update plan against what the update then really does, and against every file it
// must leave alone.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/build_tree.h"
#include "tests/support/updater_appliance.h"

namespace {

using namespace updater_e2e;
using Json = nlohmann::json;

// What must not change under a folder: every entry's kind, mode, inode, size, times of
// modification and change, and a file's bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot *g_snapshot = nullptr;
size_t g_prefix = 0;

int Visit(const char *path, const struct stat *st, int, struct FTW *) {
    std::string entry = std::to_string(st->st_mode) + " " + std::to_string(st->st_ino) + " " +
                        std::to_string(st->st_size) + " " + std::to_string(st->st_mtim.tv_sec) + "." +
                        std::to_string(st->st_mtim.tv_nsec) + " " + std::to_string(st->st_ctim.tv_sec) + "." +
                        std::to_string(st->st_ctim.tv_nsec);
    if (S_ISREG(st->st_mode)) {
        FILE *f = std::fopen(path, "re");
        if (f != nullptr) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) entry.append(buf, n);
            std::fclose(f);
        }
    }
    (*g_snapshot)[std::string(path).substr(g_prefix)] = entry;
    return 0;
}

class VexaUpdatePlanTest : public UpdaterApplianceTest {
protected:
    Json Plan(const std::string &patch_dir = kPatchDir) {
        const appliance::RunResult r = app_->Run({"/usr/bin/vexa-update", "plan", patch_dir, "--json"});
        EXPECT_EQ(r.exit_code, 0) << r.Describe();
        Json j = Json::parse(r.out, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
        return j;
    }
    Snapshot Take() { return TakeOf({"/etc", "/etc.defaults", "/usr/vexa", "/tmp", "/var", "/volume1"}); }
    // The regular files below `dirs` and their bytes.
    std::map<std::string, std::string> Contents(const std::vector<std::string> &dirs) {
        std::map<std::string, std::string> out;
        for (const auto &[path, entry] : TakeOf(dirs)) {
            const std::string host = app_->HostPath(path);
            struct stat st;
            if (::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[path] = File(path);
        }
        return out;
    }
    Snapshot TakeOf(const std::vector<std::string> &dirs) {
        Snapshot s;
        g_snapshot = &s;
        for (const std::string &dir : dirs) {
            const std::string host = app_->HostPath(dir);
            g_prefix = host.size() - dir.size();
            (void)::nftw(host.c_str(), Visit, 32, FTW_PHYS);
        }
        g_snapshot = nullptr;
        return s;
    }
    static std::set<int> LoggedBuilds(const std::vector<std::string> &lines) {
        static const std::regex logged("update config for version: (\\d+)");
        std::set<int> builds;
        for (const std::string &l : lines) {
            std::smatch m;
            if (std::regex_match(l, m, logged)) builds.insert(std::stoi(m[1]));
        }
        return builds;
    }
};

// On the dev kit's default patch the plan says what the run then does: the same result,
// the same images with the same bytes, the same migrations.
TEST_F(VexaUpdatePlanTest, PlanOfTheDefaultPatchMatchesTheRealRun) {
    Start(ApplianceDescription());
    const Json plan = Plan();
    ASSERT_EQ(plan["analysis"]["result"], 0) << plan.dump(2);
    EXPECT_EQ(plan["analysis"]["key"], "upgrade_success");
    ASSERT_FALSE(plan["boot_images"].empty());
    std::map<std::string, std::optional<std::string>> before;
    for (const Json &img : plan["boot_images"])
        before[img["name"]] =
            app_->ReadPartitionFile(appliance::Partition::kBoot, "/" + img["name"].get<std::string>());
    const std::vector<std::string> settings = {"/etc", "/etc.defaults", "/usr/vexa"};
    const std::map<std::string, std::string> settings_before = Contents(settings);
    app_->ClearCaptures();

    const appliance::RunResult run = Run({});
    EXPECT_EQ(run.exit_code, plan["analysis"]["result"].get<int>()) << run.Describe();

    for (const Json &img : plan["boot_images"]) {
        const std::string name = img["name"];
        SCOPED_TRACE(name);
        const std::optional<std::string> after =
            app_->ReadPartitionFile(appliance::Partition::kBoot, "/" + name);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(img["changed"].get<bool>(), before[name] != after);
        if (img["after"].is_null()) continue;  // the list, rebuilt by the install
        vexa_patch::ChecksumRecord rec;
        std::string error;
        ASSERT_TRUE(vexa_patch::ChecksumRecordOf(name, *after, std::nullopt, &rec, &error)) << error;
        EXPECT_EQ(img["after"]["size"], after->size());
        EXPECT_EQ(img["after"]["checksum"], rec.crc);
        if (before[name]) {
            ASSERT_TRUE(vexa_patch::ChecksumRecordOf(name, *before[name], std::nullopt, &rec, &error))
                << error;
            EXPECT_EQ(img["before"]["checksum"], rec.crc);
        } else {
            EXPECT_TRUE(img["before"].is_null());
        }
    }
    // Every migration row of a build the run logs; the plan names exactly those builds.
    std::set<int> planned;
    for (const Json &m : plan["migrations"])
        if (m["build"] != 0) planned.insert(m["build"].get<int>());
    EXPECT_FALSE(planned.empty());
    EXPECT_EQ(planned, LoggedBuilds(Lines())) << plan["migrations"].dump(2);
    EXPECT_EQ(plan["staging"]["method"], "decompress");

    // The settings the migrations changed: the plan's list holds every file the run
    // changed in the settings folders, with the content the run left there.
    ASSERT_TRUE(plan.contains("settings_changes")) << plan.dump(2);
    const std::map<std::string, std::string> settings_after = Contents(settings);
    std::set<std::string> changed_by_run, changed_by_plan;
    for (const auto &[path, text] : settings_after)
        if (!settings_before.contains(path) || settings_before.at(path) != text) changed_by_run.insert(path);
    for (const auto &[path, text] : settings_before)
        if (!settings_after.contains(path)) changed_by_run.insert(path);
    for (const Json &c : plan["settings_changes"]) {
        const std::string path = c["path"];
        const bool in_settings = std::any_of(settings.begin(), settings.end(),
                                             [&](const std::string &d) { return path.starts_with(d + "/"); });
        if (!in_settings) continue;
        changed_by_plan.insert(path);
        SCOPED_TRACE(path);
        if (c["state"] == "removed") {
            EXPECT_FALSE(settings_after.contains(path));
        } else {
            ASSERT_TRUE(settings_after.contains(path));
            EXPECT_EQ(c["after"], settings_after.at(path));
        }
    }
    EXPECT_FALSE(changed_by_plan.empty());
    EXPECT_EQ(changed_by_plan, changed_by_run);
    const std::string diff = plan["settings_diff"];
    for (const std::string &path : changed_by_plan)
        EXPECT_NE(diff.find("+++ b" + path + "\n"), std::string::npos) << path;

    // The same changes action by action: each named after an action the plan lists, each
    // changed file in the diff of at least one of them.
    std::set<std::string> listed, changed_by_actions;
    for (const Json &m : plan["migrations"]) listed.insert(m["action"].get<std::string>());
    ASSERT_TRUE(plan.contains("settings_diff_by_action")) << plan.dump(2);
    for (const Json &a : plan["settings_diff_by_action"]) {
        const std::string action = a["action"], text = a["diff"];
        EXPECT_TRUE(listed.contains(action)) << action;
        EXPECT_FALSE(text.empty()) << action;
        for (const std::string &path : changed_by_plan)
            if (text.find("+++ b" + path + "\n") != std::string::npos ||
                text.find("--- a" + path + "\n") != std::string::npos)
                changed_by_actions.insert(path);
    }
    EXPECT_EQ(changed_by_actions, changed_by_plan);
}

// The boot partition's room as the install needs it: each new image beside the one it
// replaces. A partition that already holds an updater as large as the patch's has room for
// the new one in its place but not beside it: the plan says so, and the run then stops at
// its install (16). With the old one smaller, both fit.
TEST_F(VexaUpdatePlanTest, PlanCountsEachNewImageBesideItsOldOne) {
    struct Case {
        const char *name;
        size_t old_bytes;  // of the partition's updater; 0: the patch's own size
        bool enough;
        int code;
    };
    const Case cases[] = {
        {"an old updater as large as the new one", 0, false, 16},
        {"a small old updater", 1000, true, 0},
    };
    const std::string updater = vos_test::BuildPath("updater/updater");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appliance::Description desc = ApplianceDescription();
        if (c.old_bytes == 0)
            desc.boot.files.push_back(appliance::HostFile(updater, "/updater"));
        else
            desc.boot.files.push_back(appliance::File("/updater", std::string(c.old_bytes, 'u'), 0755));
        Start(desc);
        const Json plan = Plan();
        ASSERT_EQ(plan["analysis"]["result"], 0) << plan.dump(2);
        const Json *boot = nullptr;
        for (const Json &space : plan["space"])
            if (space["destination"] == "boot partition") boot = &space;
        ASSERT_NE(boot, nullptr) << plan.dump(2);
        EXPECT_EQ((*boot)["enough"].get<bool>(), c.enough) << boot->dump();
        // At least the new updater itself, which is copied while the old one is there.
        struct stat st;
        ASSERT_EQ(::stat(updater.c_str(), &st), 0);
        EXPECT_GE((*boot)["needed_kib"].get<long long>(), st.st_size / 1024) << boot->dump();
        const appliance::RunResult run = Run({});
        EXPECT_EQ(run.exit_code, c.code) << run.Describe();
        app_.reset();
    }
}

// Each refusal of the analysis: the plan gives the code (and extra message) the run gives.
TEST_F(VexaUpdatePlanTest, PlanOfEachRefusedPatchGivesTheRunsCode) {
    struct Case {
        const char *what;
        std::function<void(vexa_patch::PatchSpec *, Installed *)> change;
    };
    const std::vector<Case> cases = {
        {"no VERSION", [](vexa_patch::PatchSpec *p, Installed *) { p->version.reset(); }},
        {"other model",
         [](vexa_patch::PatchSpec *p, Installed *) { p->version->Set("unique", "vexa_other_model"); }},
        {"not newer", [](vexa_patch::PatchSpec *p, Installed *) { p->version->Set("buildnumber", "2900"); }},
        {"installed 3.x", [](vexa_patch::PatchSpec *, Installed *i) { i->major = "3"; }},
        {"installed 2.0",
         [](vexa_patch::PatchSpec *, Installed *i) {
             i->major = "2";
             i->minor = "0";
         }},
        {"packages too big",
         [](vexa_patch::PatchSpec *p, Installed *) { p->version->Set("packageextractsize", "900000"); }},
        {"system too big",
         [](vexa_patch::PatchSpec *p, Installed *) { p->version->Set("extractsize", "90000000"); }},
    };
    std::set<int> codes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vexa_patch::PatchSpec patch = PatchSpec();
        Installed installed = BareSystem();
        c.change(&patch, &installed);
        app_.reset();
        Start(ApplianceDescription(installed), patch);
        const Json plan = Plan();
        const appliance::RunResult run = Run({});
        EXPECT_NE(run.exit_code, 0);
        EXPECT_EQ(plan["analysis"]["result"], run.exit_code) << plan.dump(2);
        EXPECT_EQ(plan["analysis"]["message"],
                  "Failed to accomplish the update! (errno = " + std::to_string(run.exit_code) + ")");
        std::string extra;
        if (Exists("/tmp/update.message")) {
            const std::string file = File("/tmp/update.message");
            extra = file.substr(std::string("extramsg=\"").size(),
                                file.size() - std::string("extramsg=\"").size() - 2);
        }
        EXPECT_EQ(plan["analysis"]["extra_message"], extra);
        EXPECT_FALSE(plan.contains("boot_images"));  // the run goes no further
        codes.insert(run.exit_code);
    }
    EXPECT_GE(codes.size(), 5u);  // the cases are distinct refusals, not one repeated
}

// The plan writes nothing: every file and folder under the settings, report, log, patch
// and volume folders is the same afterwards, inode and times included; also when the
// analysis refuses the patch with an extra message.
TEST_F(VexaUpdatePlanTest, PlanLeavesEveryFileUntouched) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        vexa_patch::PatchSpec patch = PatchSpec();
        if (refused) patch.version->Set("packageextractsize", "900000");
        app_.reset();
        Start(ApplianceDescription(), patch);
        ASSERT_TRUE(app_->WriteFile("/tmp/update.progress", "R:0:      "));
        ASSERT_TRUE(
            app_->WriteFile("/var/log/vexaupdate.log", "2026/03/02 09:00:00\tStart of the update...\n"));
        const Snapshot before = Take();
        ASSERT_GT(before.size(), 20u);
        app_->ClearCaptures();
        const Json plan = Plan();
        EXPECT_EQ(plan["analysis"]["result"], refused ? 16 : 0);
        const Snapshot after = Take();
        for (const auto &[path, entry] : before) {
            const auto it = after.find(path);
            if (it == after.end()) {
                ADD_FAILURE() << path << " is gone";
            } else if (it->second != entry) {
                ADD_FAILURE() << path << " changed";
            }
        }
        for (const auto &[path, entry] : after)
            if (!before.contains(path)) ADD_FAILURE() << path << " is new";
        app_->PumpCaptures(50);
        EXPECT_TRUE(LoggedBuilds(Lines()).empty()) << "the plan ran a migration";
    }
}

}  // namespace
