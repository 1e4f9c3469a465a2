// The kernel's mount table as the free-space checks read it: any table text gives mount
// points under the asked prefix, records only for the asked paths, and a room check that
// answers without reading or writing out of bounds.
//
// Input: eight bytes of package size (KiB), then the table.
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/sz_owner.h"
#include "fuzz/fuzz_support.h"
#include "updater/fs_info.h"
#include "updater/system_space.h"
#include "updater/update_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 14) return 0;
    int64_t package_kib = 0;
    std::memcpy(&package_kib, data, size < sizeof package_kib ? size : sizeof package_kib);
    const std::string table(reinterpret_cast<const char *>(data) + (size < 8 ? size : 8),
                            size < 8 ? 0 : size - 8);
    const std::string mounts = vos_fuzz::ScratchPath("mounts");
    vos_fuzz::WriteFile(mounts, table);

    for (const char *prefix : {static_cast<const char *>(nullptr), "/volume"}) {
        for (int access : {0, kFsAccessReadWrite, kFsAccessReadOnly}) {
            vlibc::SzListOwner list(64);
            FUZZ_CHECK(fs_path_enumIn(mounts.c_str(), prefix, access, list.addr()) == 0);
            for (int i = 0; i < list.get()->count; ++i) {
                const char *p = VLIBCSzListGet(list.get(), i);
                FUZZ_CHECK(p != nullptr);
                if (prefix) FUZZ_CHECK(std::strncmp(p, prefix, std::strlen(prefix)) == 0);
                int number = -1, kind = -1;
                const int r = volume_path_parse(p, &number, &kind);
                FUZZ_CHECK(r == 0 || r == 1);
                if (r == 0) FUZZ_CHECK(kind == kVolumeUnsupported);
            }
            if (prefix || access) continue;
            // Records for every listed mount point: each for the path asked, in its slot.
            FsInfoRecord **records = nullptr;
            const int made = FSInfoGetAllIn(mounts.c_str(), list.get(), &records);
            FUZZ_CHECK(made >= 0 && made <= list.get()->count && records != nullptr);
            for (int i = 0; i < list.get()->count; ++i) {
                if (records[i] == nullptr) continue;
                FUZZ_CHECK(std::strncmp(records[i]->path, VLIBCSzListGet(list.get(), i),
                                        sizeof records[i]->path - 1) == 0);
                FUZZ_CHECK(records[i]->access == 1 || records[i]->access == 2);
                FUZZ_CHECK(records[i]->availableBytes <= records[i]->totalBytes);
            }
            FSInfoFreeAll(records, list.get()->count);
        }
    }

    const std::string message = vos_fuzz::ScratchPath("update.message");
    const std::string progress = vos_fuzz::ScratchPath("update.progress");
    const std::string log = vos_fuzz::ScratchPath("update.log");
    const UpdateReportPaths reports{progress.c_str(), message.c_str(), log.c_str()};
    const int room = CheckPackageSizeIn(mounts.c_str(), package_kib, reports);
    FUZZ_CHECK(room == 0 || room == -1);
    return 0;
}
