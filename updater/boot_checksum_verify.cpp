// Verifies the boot images of a directory (the mounted boot partition) against its list.
#include "updater/checksum_verify.h"
#include "updater/stages.h"

int VEXABootChecksumVerify(const char *dir) {
    if (!dir || !*dir) return kChecksumNoDirectory;
    return VEXAChecksumFileVerify(dir, 0);
}
