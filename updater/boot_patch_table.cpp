// The boot image table: its constant template and the run's copy.
#include <cstring>

#include "updater/boot_patch.h"
#include "updater/stages.h"

namespace {

struct Template {
    const char *name;
    int required;
};

// Table order is the order of every loop over it, and of the records in the boot
// partition's checksum list.
constexpr Template kTemplate[kBootPatchFiles] = {
    {"zImage", 1},   {"rd.gz", 1},   {"vender", 0},  {"grub_cksum.vexa", 1},
    {"hda1.tgz", 0}, {"updater", 0}, {"VERSION", 0}, {"checksum.vexa", 0},
};

}  // namespace

VEXA_BOOT_PATCH_TABLE &BootPatchTable() {
    static VEXA_BOOT_PATCH_TABLE table{};
    return table;
}

void VEXABootPatchTableLoad() {
    VEXA_BOOT_PATCH_TABLE &table = BootPatchTable();
    table = {};
    for (int i = 0; i < kBootPatchFiles; ++i) {
        std::strncpy(table.files[i].name, kTemplate[i].name, sizeof table.files[i].name - 1);
        table.files[i].required = kTemplate[i].required;
    }
    table.count = kBootPatchFiles;
}
