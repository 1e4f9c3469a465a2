// vexa-update verify [--json]: the boot images on the boot partition, a BIOS image placed
// there and the boot loader on the factory partition, each judged against the boot
// partition's checksum list.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vexa-update/boot_verify.h"
#include "tools/vexa-update/cli.h"
#include "tools/vexa-update/commands.h"
#include "tools/vexa-update/report_read.h"
#include "updater/bios.h"
#include "updater/boot_lock.h"
#include "updater/boot_patch.h"

namespace vexa_update {

namespace {

// Judges files on two partitions against one checksum list. RunVerify mounts the boot partition,
// where CheckBootPartition loads the list and checks what it covers, then releases it and mounts
// the factory partition for CheckLoader. Both partitions are read at the same mount point, so the
// first is given back before the second is taken, and the list records are carried over in memory.
// The results gather in one vector that feeds both the output and the exit status.
const CommandHelp kHelp = {
    "verify",
    "usage: vexa-update verify [--json]\n",
    "Checks the boot images of the boot partition /dev/vexaboot2 against its checksum list\n"
    "checksum.vexa with the appliance's checksum tool, as the update's verify step does, and\n"
    "then a BIOS image placed there (bios.ROM) and the boot loader of the factory partition\n"
    "/dev/vexaboot1 (EFI/boot/VexaBootLoader.efi) against the same list. One line per file:\n"
    "good, changed, missing, or not listed (a BIOS image or boot loader the list has no record\n"
    "for: shown, but no fault, as the update lists neither). Each partition is mounted at\n"
    "/tmp/bootmnt and released under the boot partition lock that the update takes.\n"
    "  --json  one JSON object: the files and whether all listed ones are good\n"
    "Exit status: 0 every listed file is good; 1 a file is changed or missing, or a partition\n"
    "or the list cannot be read; 2 usage error.\n",
};

constexpr const char *kFactoryDevice = "/dev/vexaboot1";
constexpr const char *kLoaderPath = "EFI/boot/VexaBootLoader.efi";  // on the factory partition
constexpr const char *kLoaderName = "VexaBootLoader.efi";           // as the patch names it

// One line of the result. detail may be empty, and is then left out of the text output.
struct Checked {
    std::string name;
    std::string partition;  // "boot" or "factory"
    FileState state;
    std::string detail;
};

// Accepts the bare name or the full path. The boot pass uses it to skip the loader and the factory
// pass to find it, so both must agree on what a loader record is.
bool IsLoaderRecord(const ListRecord &r) { return r.name == kLoaderName || r.name == kLoaderPath; }

// Returns the first match or null. The pointer refers into records, so it holds only while that
// vector is left unchanged.
const ListRecord *FindRecord(const std::vector<ListRecord> &records, bool (*match)(const ListRecord &)) {
    const auto it = std::find_if(records.begin(), records.end(), match);
    return it == records.end() ? nullptr : &*it;
}

// lstat does not follow links, so a dangling link still counts as present; any lstat error counts
// as absent.
bool Exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The boot partition's part, with the partition mounted: the list and what it covers.
bool CheckBootPartition(std::vector<ListRecord> *records, std::vector<Checked> *out, std::string *error) {
    const std::string mount = boot_lock::kMountPoint;
    std::string text;
    bool missing = false;
    // missing separates a list that is not there from one that could not be read; either ends the
    // check, as nothing can be judged without it.
    if (!ReadWholeFile((mount + "/" + kBootChecksumList).c_str(), &text, &missing)) {
        *error =
            std::string("the boot partition has ") + (missing ? "no " : "an unreadable ") + kBootChecksumList;
        return false;
    }
    if (!ParseChecksumList(text, records, error)) {
        *error = std::string(kBootChecksumList) + ": " + *error;
        return false;
    }
    for (const ListRecord &r : *records) {
        // The list's own record is passed over, and so is the loader's: that file is on the
        // factory partition and would be looked for in the wrong place here.
        if (r.name == kBootChecksumList || IsLoaderRecord(r)) continue;
        Checked c{r.name, "boot", FileState::kGood, ""};
        // The kGood set above is only a placeholder; the verdict comes from this call, which may
        // also fill detail.
        c.state = CheckListedFile(mount + "/" + r.name, r, &c.detail);
        out->push_back(c);
    }
    // A listed BIOS image was already checked by the loop, so only an unlisted one that is present
    // gets an entry here. Neither listed nor present adds nothing.
    const bool bios_listed =
        FindRecord(*records, [](const ListRecord &r) { return r.name == kBiosRom; }) != nullptr;
    if (!bios_listed && Exists(mount + "/" + kBiosRom))
        out->push_back({kBiosRom, "boot", FileState::kNotListed, ""});
    return true;
}

// Needs the factory partition mounted and the records read earlier from the boot partition. A
// listed loader gets a verdict from CheckListedFile even if absent, while one that is present but
// unlisted stays kNotListed.
void CheckLoader(const std::vector<ListRecord> &records, std::vector<Checked> *out) {
    const std::string path = std::string(boot_lock::kMountPoint) + "/" + kLoaderPath;
    Checked c{kLoaderPath, "factory", FileState::kNotListed, ""};
    if (const ListRecord *r = FindRecord(records, IsLoaderRecord)) {
        c.state = CheckListedFile(path, *r, &c.detail);
    } else if (!Exists(path)) {
        return;  // neither there nor listed: nothing to say
    }
    out->push_back(c);
}

}  // namespace

int RunVerify(int argc, char **argv) {
    CommandLine line;
    if (const int rc = ParseCommandLine(argc, argv, kHelp, {}, &line); rc != kExitOk) return rc;
    if (line.help) return PrintHelp(kHelp);
    if (!line.operands.empty()) return UsageError(kHelp, "verify takes no operands");

    std::vector<ListRecord> records;
    std::vector<Checked> checked;
    std::string error;
    // Unlocking is what mounts the partition; a null device stands for the boot partition.
    if (VEXABootUnlock(nullptr) != 0) return Fail("cannot mount the boot partition (see the system log)");
    // The outcome is kept and not acted on yet, so that the partition is released on failure too.
    const bool listed = CheckBootPartition(&records, &checked, &error);
    (void)VEXABootLock(nullptr);  // always 0; what it could not give back is in the system log
    if (!listed) return Fail(error);

    bool factory_read = true;
    // A failure here does not end the run: the boot results are still printed, and the exit status
    // reports it afterwards.
    if (VEXABootUnlock(kFactoryDevice) != 0) {
        factory_read = false;
    } else {
        CheckLoader(records, &checked);
        (void)VEXABootLock(kFactoryDevice);
    }

    // An unread factory partition already rules out all_good. kNotListed does not: two good files
    // and an unlisted BIOS image give status 0, while one missing file gives 1.
    bool all_good = factory_read;
    for (const Checked &c : checked)
        if (c.state == FileState::kChanged || c.state == FileState::kMissing) all_good = false;

    if (line.json) {
        nlohmann::json files = nlohmann::json::array();
        for (const Checked &c : checked)
            files.push_back({{"name", c.name},
                             {"partition", c.partition},
                             {"state", FileStateName(c.state)},
                             {"detail", c.detail}});
        // factory_partition_read tells a reader why all_good can be false although no file is
        // changed or missing.
        PrintJson({{"files", files}, {"factory_partition_read", factory_read}, {"all_good", all_good}});
    } else {
        for (const Checked &c : checked) {
            std::printf("%-10s  %s%s", FileStateName(c.state), c.name.c_str(),
                        c.partition == "factory" ? " (factory partition)" : "");
            if (!c.detail.empty()) std::printf(": %s", c.detail.c_str());
            std::printf("\n");
        }
    }
    // Comes after the output so that the boot partition's results are not lost.
    if (!factory_read) return Fail("cannot mount the factory partition (see the system log)");
    return all_good ? kExitOk : kExitFailure;
}

}  // namespace vexa_update
