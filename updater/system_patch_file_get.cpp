/*
 * Hands out a fixed table of file names as one flat block of equal, zero-padded slots.
 */
#include <algorithm>
#include <cstring>

#include "corelib/log.h"
#include "updater/boot_loader.h"

namespace {

constexpr const char *kModule = "system_patch_file_get";

constexpr char kNames[kSystemPatchFileCount][kSystemPatchFileSlot] = {"zImage",  "rd.gz",   "grub_cksum.vexa",
                                                                      "updater", "VERSION", "bios.ROM"};
static_assert(sizeof kNames == 384);

}  // namespace

int VEXASystemPatchFileGet(char *buf, int size, int *count) {
    if (!buf || size <= 0 || !count) {
        VLOG_ERR("parameter cannot be NULL");
        return -1;
    }
    // A shorter buffer gets only the leading bytes while *count is still 6: size 128 holds two
    // names, so the full list needs 384.
    std::memcpy(buf, kNames, std::min(static_cast<size_t>(size), sizeof kNames));
    *count = kSystemPatchFileCount;
    return 0;
}
