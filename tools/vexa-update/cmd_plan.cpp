// vexa-update plan PATCHDIR [--json]: what an update from that patch would do here, with
// nothing written: the analysis verdict, the room at each destination, the boot images that
// would change, the BIOS and boot-loader decisions and the migrations that would run.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "corelib/file_kv.h"
#include "tools/vexa-update/boot_verify.h"
#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"
#include "tools/vexa-update/migration_names.h"
#include "tools/vexa-update/private_run.h"
#include "tools/vexa-update/settings_preview.h"
#include "updater/analyze_patch.h"
#include "updater/bios.h"
#include "updater/boot_loader.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"
#include "updater/migration/update_config.h"
#include "updater/root_mount.h"
#include "updater/system_partition.h"
#include "updater/system_space.h"
#include "updater/update_report.h"
#include "updater/update_run.h"
#include "updater/version_check.h"

namespace vexa_update {

namespace {

const CommandHelp kHelp = {
    "plan",
    "usage: vexa-update plan PATCHDIR [--json]\n",
    "Shows what an update from the unpacked patch in PATCHDIR would do on this appliance,\n"
    "writing nothing: the analysis verdict as the run gives it (result code, message key,\n"
    "messages; the analysis itself runs in a private mount namespace whose /tmp, /var/log and\n"
    "/etc writes are thrown away); the room needed and free on the system partition, the boot\n"
    "partition, the volume for the boot image backup and for staging (move or decompression);\n"
    "each boot image that would change (size and checksum before and after); the BIOS and\n"
    "boot-loader decisions; the migrations that would run, by table, stage and build.\n"
    "The boot partition is mounted and released under its lock to read the installed images.\n"
    "  --json  one JSON object\n"
    "Exit status: 0 shown (whatever the verdict); 1 the plan cannot be made; 2 usage error.\n",
};

constexpr const char *kSettingsVersionFile = "/etc.defaults/VERSION";
constexpr int64_t kStagingReserveKiB = 10240;  // the staging decompresses when total + this fits

// The size is known even when the checksum tool fails; the checksum is then left empty.
struct FileFacts {
    long long size = 0;
    std::string checksum;  // the first word of the checksum tool's output
};

// A symbolic link is not followed. Like a folder or a device, it counts as absent.
std::optional<FileFacts> Facts(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileFacts f;
    f.size = st.st_size;
    std::string out;
    if (RunChecksumTool(path, &out) == 0) {
        std::istringstream in(out);
        in >> f.checksum;
    }
    return f;
}

// Besides the plan's output, this form carries the facts out of the private run in RunPlan, which
// reads "size" and "checksum" back by name. Absent facts become null.
nlohmann::json FactsJson(const std::optional<FileFacts> &f) {
    if (!f) return nullptr;
    return {{"size", f->size}, {"checksum", f->checksum}};
}

// Counts the blocks open to unprivileged users, in fragment units: 1000 blocks of 4096 bytes give
// 4000 KiB. The product is taken in 64 bits before the division, so a large volume does not
// overflow a narrower type. -1 means that the file system could not be asked.
long long FreeKiB(const char *path) {
    struct statvfs vfs;
    if (::statvfs(path, &vfs) != 0) return -1;
    return static_cast<long long>(static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize / 1024);
}

// The words go into the JSON as well as the printed lines, so renaming one changes the output
// format.
const char *StageText(int stage) {
    switch (stage) {
        case kUpdateStageBeforeNetworkStart:
            return "before_network_start";
        case kUpdateStageBeforeSpaceAssemble:
            return "before_space_assemble";
        case kUpdateStageBeforeScemdStart:
            return "before_scemd_start";
        case kUpdateStageBeforeServiceStart:
            return "before_service_start";
        default:
            return "?";
    }
}

// The switch has no default, which lets the compiler warn about a step that gets no text. The text
// for kInstall is a bare verb because the printed line adds the image's name after it.
const char *BiosText(BiosStep step) {
    switch (step) {
        case BiosStep::kR2ImageMissing:
            return "fails: an r2 board and no bios_r2.ROM in the patch";
        case BiosStep::kNoImage:
            return "nothing: the patch carries no image for this board";
        case BiosStep::kNoBuildNumber:
            return "nothing: the running build cannot be read";
        case BiosStep::kNoModel:
            return "nothing: the model cannot be read";
        case BiosStep::kInstall:
            return "install";
        case BiosStep::kNotNeeded:
            return "nothing: this model's rule ends before the running build";
        case BiosStep::kUpToDate:
            return "nothing: up to date";
    }
    return "?";
}

// The analysis, run as the update runs it, in a private namespace. nullopt with *error.
std::optional<nlohmann::json> Analyse(const std::string &patch_dir, bool network_install,
                                      std::string *error) {
    // The private run hands back a string, so the verdict is packed as JSON inside the callback
    // and parsed again here.
    std::string text;
    const bool ran = RunPrivately(
        {"/tmp", "/var/log", "/etc", "/etc.defaults"},
        [&](const std::vector<PrivateLayer> &) {
            // The message file is the run's own report: a stale one must not pass for
            // this analysis' extra message. (Removed in the private layer only.)
            (void)::unlink(kUpdateMessagePath);
            // Zeroed first, so the sizes read as 0 if the analysis ends before it fills them in.
            PatchVersionRecord rec{};
            const int code = AnalyzePatch(network_install ? 1 : 0, &rec, patch_dir.c_str());
            // Starts out empty for the case that the run left no extra message; that is no error,
            // so the lookup's result is ignored.
            char extra[1024] = "";
            (void)VLIBCFileGetKeyValue(kUpdateMessagePath, "extramsg", extra, sizeof extra, 0);
            nlohmann::json j = {{"result", code},
                                {"extra_message", extra},
                                {"extract_kib", rec.extractSize},
                                {"package_kib", rec.packageExtractSize},
                                {"indexdb_kib", rec.indexdbExtractSize}};
            // Bytes in the message that are not UTF-8 are replaced; with the default handler dump
            // would throw.
            return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        },
        &text, error);
    if (!ran) return std::nullopt;
    // With exceptions switched off, empty or broken text gives a discarded value, which the next
    // test turns into an error.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *error = "the analysis gave no verdict";
        return std::nullopt;
    }
    return j;
}

// Both forms are filled whichever one is asked for, and only one is printed at the end. A new fact
// therefore has to be added to json and to lines.
struct Plan {
    nlohmann::json json;
    std::vector<std::string> lines;  // the human form
    std::string diff;                // the settings diff, printed last
};

// Adds one destination to both forms. All amounts are in KiB.
void AddSpace(Plan *plan, const std::string &what, const std::string &where, long long needed,
              long long free_kib, const std::string &note = "") {
    // A negative free_kib means that the room could not be measured and counts as not enough.
    // Equality is enough: 300 needed and 300 free passes.
    const bool enough = free_kib >= 0 && free_kib >= needed;
    plan->json["space"].push_back({{"destination", what},
                                   {"path", where},
                                   {"needed_kib", needed},
                                   {"free_kib", free_kib},
                                   {"enough", enough},
                                   {"note", note}});
    // A long path or note is cut at the end of the buffer in the printed form; the JSON keeps it
    // whole.
    char line[512];
    // The string built for the note lives until the call has returned, so its c_str() stays valid
    // while the line is formatted.
    std::snprintf(line, sizeof line, "  %-26s %-22s needs %10lld KiB, free %10lld KiB%s%s", what.c_str(),
                  where.c_str(), needed, free_kib, enough ? "" : "  NOT ENOUGH",
                  note.empty() ? "" : ("  (" + note + ")").c_str());
    plan->lines.push_back(line);
}

}  // namespace

// Builds the whole plan before printing any of it, so a step that fails leaves only its message on
// stderr and no half plan on stdout. The analysis comes first, because its verdict decides whether
// the other sections are made and its sizes feed the room calculation. The installed boot images
// must be read before the room is worked out, and the migrations chosen before their changes are
// previewed.
int RunPlan(int argc, char **argv) {
    CommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, kHelp, {}, &line); rc != kExitOk) return rc;
    if (line.help) return PrintHelp(kHelp);
    if (line.operands.size() != 1) return UsageError(kHelp, "plan takes one PATCHDIR");
    char real[PATH_MAX];
    // The path is made absolute here because the process changes its folder further down, after
    // which a relative operand would point elsewhere.
    if (::realpath(line.operands[0].c_str(), real) == nullptr)
        return Fail("no patch directory " + line.operands[0]);
    const std::string patch_dir = real;
    struct stat st;
    if (::stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(patch_dir + " is not a directory");

    // A system without /initrd is taken for a network install. That sets the first argument of the
    // analysis and leaves out the main table's migrations.
    const bool network_install = ::access("/initrd", F_OK) != 0;
    // The on-disk comparison of a network install mounts the system partition at /tmpRoot,
    // creating the folder when it is missing: a write the preview cannot take back.
    if (network_install && ::access(kRootMountPoint, F_OK) != 0)
        return Fail(std::string("a network install is previewed only where ") + kRootMountPoint + " exists");

    Plan plan;
    plan.json = nlohmann::json::object();
    plan.json["patch_dir"] = patch_dir;
    plan.json["network_install"] = network_install;

    std::string error;
    const std::optional<nlohmann::json> verdict = Analyse(patch_dir, network_install, &error);
    if (!verdict) return Fail("the analysis cannot be previewed: " + error);
    // The names and types have to stay those that Analyse packs: the const operator[] does not
    // allow for a missing member.
    const int code = (*verdict)["result"];
    // May be null for a code that has no key; the JSON then gets null and the printed line "?".
    const char *key = UpdateResultMessageKey(code);
    const std::string extra = (*verdict)["extra_message"];
    const std::string message =
        code == 0 ? "" : "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
    plan.json["analysis"] = {{"result", code},
                             {"key", key != nullptr ? nlohmann::json(key) : nlohmann::json(nullptr)},
                             {"message", message},
                             {"extra_message", extra}};
    plan.lines.push_back("analysis: " + std::to_string(code) + " (" + (key ? key : "?") + ")" +
                         (code == 0 ? ": the patch may be applied" : ": " + message));
    if (!extra.empty()) plan.lines.push_back("  extra message: " + extra);

    // A refused patch ends its plan here, so its JSON has no "boot_images", "space", "bios" or
    // later members, and a reader has to look at the analysis result first.
    if (code == 0) {
        const int64_t extract_kib = (*verdict)["extract_kib"], package_kib = (*verdict)["package_kib"],
                      indexdb_kib = (*verdict)["indexdb_kib"];
        // The lstat of the table's names and the access of the boot-loader files below use
        // relative names, which must be looked up in the patch. The table and BIOS calls are not
        // given a folder either.
        if (::chdir(real) != 0) return Fail("cannot change into " + patch_dir);

        // The boot images: the partition's copies against the patch's.
        VEXABootPatchTableLoad();
        const VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
        const BiosDecision bios = VEXABiosDecide();
        struct Image {
            std::string name;
            std::optional<FileFacts> before, after;
            bool rebuilt = false;
        };
        // For each image, before is the installed copy and after the patch's; an empty optional
        // means that there is none. The table's order is kept, and it matters for the peak worked
        // out below.
        std::vector<Image> images;
        for (int i = 0; i < table.count; ++i) {
            const std::string name = table.files[i].name;
            if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // not in the patch
            Image img{name, std::nullopt, std::nullopt, name == kBootChecksumList};
            // The checksum list is put together anew during the update, so the patch's copy does
            // not tell its final size or checksum and after stays empty.
            if (!img.rebuilt) img.after = Facts(patch_dir + "/" + name);
            images.push_back(img);
        }
        // The BIOS image goes last. It is listed under its fixed name on the partition, while its
        // facts come from whichever file the decision picked in the patch.
        if (bios.step == BiosStep::kInstall)
            images.push_back({kBiosRom, std::nullopt, Facts(patch_dir + "/" + bios.rom), false});
        // The partition's copies, read under the boot partition lock in a private namespace:
        // the unlock creates its mount point /tmp/bootmnt when it is missing.
        std::string text;
        // The callback only reads the list of images. What it finds comes back as text and is put
        // into the images afterwards.
        const bool read = RunPrivately(
            {"/tmp"},
            [&](const std::vector<PrivateLayer> &) {
                // An object without "free" is the sign for a failed mount. It keeps that case
                // apart from a private run that failed itself, and each gets its own message
                // below.
                if (VEXABootUnlock(nullptr) != 0) return std::string("{}");
                // Free room and file facts have to be read between the unlock and the lock, while
                // the partition is mounted.
                nlohmann::json j = {{"free", FreeKiB(boot_lock::kMountPoint)},
                                    {"files", nlohmann::json::object()}};
                for (const Image &img : images)
                    j["files"][img.name] =
                        FactsJson(Facts(std::string(boot_lock::kMountPoint) + "/" + img.name));
                (void)VEXABootLock(nullptr);  // always 0
                return j.dump();
            },
            &text, &error);
        if (!read) return Fail("the boot partition cannot be read privately: " + error);
        const nlohmann::json partition = nlohmann::json::parse(text, nullptr, false);
        if (partition.is_discarded() || !partition.contains("free"))
            return Fail("cannot mount the boot partition (see the system log)");
        for (Image &img : images) {
            // Each image was given an entry in the callback, null when absent, so this const
            // lookup finds its name.
            const nlohmann::json &f = partition["files"][img.name];
            if (!f.is_null())
                img.before = FileFacts{f["size"].get<long long>(), f["checksum"].get<std::string>()};
        }
        // Can be -1 when the mounted partition could not be asked for its room; AddSpace then
        // reports it as not enough.
        const long long boot_free = partition["free"];

        // The room the install needs at its fullest: each image is copied beside the one
        // it replaces and renamed over it (the BIOS image is copied in place).
        long long growth = 0, peak = 0, backup = 0;
        // Created even if no image follows, so that the member is an empty array rather than
        // missing.
        plan.json["boot_images"] = nlohmann::json::array();
        plan.lines.push_back("boot images (boot partition):");
        for (const Image &img : images) {
            // An image that is absent on either side counts as changed, and so does the rebuilt
            // list whatever its content.
            const bool changed = img.rebuilt || !img.before || !img.after ||
                                 img.before->size != img.after->size ||
                                 img.before->checksum != img.after->checksum;
            // Only installed copies add to the backup; the BIOS image is left out of it.
            if (img.before && img.name != kBiosRom) backup += img.before->size;
            if (img.after) {
                const long long before = img.before ? img.before->size : 0;
                // Growth is the net change left by the images before this one, and the new copy
                // comes on top of it. With 100 -> 120 bytes and then 50 -> 40, the first gives
                // peak 120 and growth 20; the second needs 20 + 40 = 60, so the peak stays 120 and
                // growth falls to 10. A BIOS image of 30 -> 35 would then need only 10 + 35 - 30 =
                // 15, as it overwrites its old copy. The rebuilt list has no after size and adds
                // nothing.
                peak = std::max(peak, growth + img.after->size - (img.name == kBiosRom ? before : 0));
                growth += img.after->size - before;
            }
            nlohmann::json j = {{"name", img.name},
                                {"changed", changed},
                                {"before", FactsJson(img.before)},
                                {"after", FactsJson(img.after)}};
            if (img.rebuilt) j["note"] = "rebuilt from the patch's lines for the installed images";
            plan.json["boot_images"].push_back(j);
            auto facts = [](const std::optional<FileFacts> &f) {
                return f ? std::to_string(f->size) + " " + f->checksum : std::string("absent");
            };
            plan.lines.push_back("  " + std::string(changed ? "changes  " : "unchanged") + " " + img.name +
                                 ": " + facts(img.before) + " -> " +
                                 (img.rebuilt ? "rebuilt" : facts(img.after)));
        }

        // Room at each destination.
        const std::string volume = UpdateRunVolumePath();
        uint64_t capacity = 0;
        // An unknown capacity becomes -1, which AddSpace treats as too little.
        const long long system_capacity =
            SystemPartitionCapacityKiB(&capacity) ? static_cast<long long>(capacity) : -1;
        plan.json["space"] = nlohmann::json::array();
        plan.lines.push_back("room:");
        char system_device[32] = {};
        (void)VEXADiskSysDevicePathGet(system_device, sizeof system_device);  // cannot fail with a buffer
        // What is passed as free room here is the partition's whole capacity, as the note says,
        // not what is unused at the moment.
        AddSpace(&plan, "system partition", system_device, extract_kib + kSystemPartitionReserveKiB,
                 system_capacity, "capacity; the extracted system and a 10240 KiB reserve");
        // Rounded up to whole KiB, so that a started one counts: 2049 bytes give (2049 + 1023) /
        // 1024 = 3.
        const long long peak_kib = peak > 0 ? (peak + 1023) / 1024 : 0;
        AddSpace(&plan, "boot partition", boot_lock::kDefaultDevice, peak_kib, boot_free,
                 "each new image beside its old one");
        // Measured once, before any backup exists; the backup and package rows both use this
        // figure.
        const long long volume_free = FreeKiB(volume.c_str());
        const long long backup_kib = (backup + 1023) / 1024;
        AddSpace(&plan, "boot image backup", volume + "/" + kBootBackupFolder, backup_kib, volume_free);
        // The added 1 turns "more than twice" into the "at least" that AddSpace tests: packages of
        // 500 KiB need 1001, so 1000 free is too little.
        AddSpace(&plan, "packages", volume, 2 * package_kib + 1, volume_free, "more than twice the packages");
        // The staging looks at the volume after the backup copy was made.
        const long long staging_free = volume_free >= 0 ? volume_free - backup_kib : -1;
        const int64_t total = extract_kib + package_kib + indexdb_kib;
        // A total of 300000 KiB needs 310240 left after the backup; with 310239 the archive is
        // moved instead. A total of 0 also means a move, as there is no size to plan with.
        const bool decompress = total > 0 && staging_free >= total + kStagingReserveKiB;
        // Not enough room in this row does not stop the update: it only switches the staging to
        // the compressed move, which the note spells out.
        AddSpace(&plan, "staging (decompression)", volume, total + kStagingReserveKiB, staging_free,
                 decompress ? "hda1.tgz is decompressed" : "too little: hda1.tgz is moved compressed");
        plan.json["staging"] = {{"volume", volume}, {"method", decompress ? "decompress" : "move"}};

        // BIOS and boot loader.
        plan.json["bios"] = {
            {"decision", BiosText(bios.step)},
            {"image", bios.step == BiosStep::kInstall ? nlohmann::json(bios.rom) : nlohmann::json(nullptr)},
            {"fails_update", bios.step == BiosStep::kR2ImageMissing}};
        // The missing r2 image is the one decision marked as ending the update; the plan still
        // goes on to the remaining sections.
        plan.lines.push_back(
            std::string("BIOS: ") + BiosText(bios.step) +
            (bios.step == BiosStep::kInstall ? std::string(" ") + bios.rom : "") +
            (bios.step == BiosStep::kR2ImageMissing ? " (the update ends with code 21)" : ""));
        // The number is used only together with build_known; the 0 it starts with is no real
        // build.
        long build = 0;
        const bool build_known = RunningBuildNumber(1024, &build);
        plan.json["boot_loader"] = nlohmann::json::array();
        for (const char *file : {kBootLoaderFile, kStartupScriptFile}) {
            const bool present = ::access(file, F_OK) == 0;
            // All three conditions must hold: the file is in the patch, the running build could be
            // read, and it is not above the last old build.
            const bool copied = present && build_known && build <= kBootLoaderLastOldBuild;
            // Tested in the same order as the conditions, so the reason names the first one that
            // fails. The texts spell out 2215 and have to follow any change of
            // kBootLoaderLastOldBuild.
            const std::string reason = !present       ? "not in the patch"
                                       : !build_known ? "the running build cannot be read"
                                       : copied       ? "running build " + std::to_string(build) + " <= 2215"
                                                      : "running build " + std::to_string(build) + " > 2215";
            plan.json["boot_loader"].push_back({{"file", file}, {"copied", copied}, {"reason", reason}});
            plan.lines.push_back(std::string("boot loader: ") + file + (copied ? " copied" : " not copied") +
                                 " (" + reason + ")");
        }

        // Migrations: the run's walk of the main table for stage "all".
        plan.json["migrations"] = nlohmann::json::array();
        long prev = 0;
        if (network_install) {
            plan.lines.push_back("migrations: none (network install)");
        } else if (!RunningBuildNumberIn(kSettingsVersionFile, 1024, &prev) || prev <= 0) {
            plan.lines.push_back("migrations: none (no build number in /etc.defaults/VERSION)");
        } else {
            // From here on prev is above 0, which the unsigned comparison in the loop relies on: a
            // negative number would turn into a huge one and drop nearly every row.
            plan.lines.push_back("migrations (after build " + std::to_string(prev) + ", stage all):");
            const std::span<const UPDT_CONFIG_ENTRY> main_table = UpdateConfigMainTable();
            // A row without an action ends the table even if the span is longer.
            for (size_t i = 0; i < main_table.size() && main_table[i].action != nullptr; ++i) {
                const UPDT_CONFIG_ENTRY &e = main_table[i];
                // Build 0 stands for every build. With a running build of 2200, rows for 0, 2200
                // and 2300 stay and one for 2199 is passed over, so the running build's own rows
                // are included.
                if (e.build != 0 && e.build < static_cast<uint32_t>(prev)) continue;
                const char *name = MigrationActionName(e.action);
                // An action without a known name is shown by its place in the table, the same
                // number as "index" in the JSON.
                const std::string action = name ? name : "action " + std::to_string(i);
                plan.json["migrations"].push_back({{"table", "main"},
                                                   {"index", i},
                                                   {"build", e.build},
                                                   {"stage", StageText(e.stage)},
                                                   {"action", action}});
                plan.lines.push_back("  " + std::string(StageText(e.stage)) + "  build " +
                                     (e.build == 0 ? std::string("any ") : std::to_string(e.build)) + "  " +
                                     action);
            }
        }
        // What those migrations would change: run for real over throwaway layers.
        if (!network_install && !plan.json["migrations"].empty()) {
            // Reached only when the main table gave at least one migration, so otherwise the JSON
            // has no "settings_changes" or "settings_diff" members.
            std::vector<SettingsChange> changes;
            std::string diff;
            std::vector<ActionDiff> by_action;
            // A preview that fails ends the command, although the sections before it are complete,
            // so a plan without its settings changes is not mistaken for one that changes nothing.
            if (!PreviewMigrations(patch_dir, &changes, &diff, &by_action, &error))
                return Fail("the settings changes cannot be previewed: " + error);
            plan.json["settings_changes"] = nlohmann::json::array();
            for (const SettingsChange &c : changes)
                plan.json["settings_changes"].push_back(
                    {{"path", c.path},
                     {"state", c.state},
                     {"after", c.after ? nlohmann::json(*c.after) : nlohmann::json(nullptr)}});
            // The combined diff goes only into the JSON. The printed form uses the separate diffs
            // gathered below, each under a heading with its action.
            plan.json["settings_diff"] = diff;
            plan.json["settings_diff_by_action"] = nlohmann::json::array();
            for (const ActionDiff &a : by_action) {
                plan.json["settings_diff_by_action"].push_back({{"action", a.action}, {"diff", a.diff}});
                // Collected apart from the lines, because it is text of many lines that is printed
                // after the boot-stage rows.
                plan.diff += "== " + a.action + "\n" + a.diff;
            }
        }
        // The boot-stage table is walked by the migration runs of the boot stages (-c), not
        // by the update: its rows, for what the next boots run.
        plan.json["boot_stage_migrations"] = nlohmann::json::array();
        plan.lines.push_back("boot-stage migrations (run by the boot stages, not by the update):");
        const std::span<const UPDT_CONFIG_ENTRY> boot_table = UpdateConfigBootStageTable();
        // No row is dropped for its build here, and a network install gets this list as well.
        for (size_t i = 0; i < boot_table.size() && boot_table[i].action != nullptr; ++i) {
            const UPDT_CONFIG_ENTRY &e = boot_table[i];
            const char *name = MigrationActionName(e.action);
            const std::string action = name ? name : "action " + std::to_string(i);
            plan.json["boot_stage_migrations"].push_back({{"table", "boot_stage"},
                                                          {"index", i},
                                                          {"build", e.build},
                                                          {"stage", StageText(e.stage)},
                                                          {"action", action}});
            plan.lines.push_back("  " + std::string(StageText(e.stage)) + "  build " +
                                 (e.build == 0 ? std::string("any ") : std::to_string(e.build)) + "  " +
                                 action);
        }
    }

    if (line.json) {
        PrintJson(plan.json);
    } else {
        for (const std::string &l : plan.lines) std::printf("%s\n", l.c_str());
        if (!plan.diff.empty())
            std::printf("settings changes of the migrations, by action:\n%s", plan.diff.c_str());
    }
    return kExitOk;
}

}  // namespace vexa_update
