/*
 * Decides whether an update fits, with one check for the system partition and one for the volumes.
 * The first takes the capacity from the size of the RAID device or, without RAID, from sfdisk's
 * partition lines, and compares it with the extracted size plus a reserve. The second walks the
 * mounted volumes until an internal one has more than twice the package size free. Partition lines
 * count in sectors, the checks in KiB. The system partition check answers 1 for room and 0 for
 * none, while the package check answers 0 for success and -1 for failure.
 */
#include "updater/system_space.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "corelib/sz_owner.h"
#include "updater/fs_info.h"
#include "updater/system_partition.h"

namespace {

constexpr const char *kModule = "system_space";

}  // namespace

// Takes the start from the second field, the size it returns from the fourth and the hexadecimal
// id from the fifth. "/dev/sda1 2048 10239 8192 fd" gives 8192, with start 2048 and id 0xfd. With
// fewer than five fields the result is -1 and the outputs stay untouched.
long long RCPartitionLineParse(const char *line, unsigned long long *start, unsigned *id) {
    if (!line) return -1;
    // strtok_r writes terminators into its input, so it works on a copy, which the field pointers
    // then refer to.
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", line);
    const char *fields[5] = {};
    int count = 0;
    char *save = nullptr;
    for (char *tok = ::strtok_r(copy, " \t\n", &save); tok && count < 5;
         tok = ::strtok_r(nullptr, " \t\n", &save))
        fields[count++] = tok;
    if (count < 5) return -1;
    if (start) *start = std::strtoull(fields[1], nullptr, 10);
    if (id) *id = static_cast<unsigned>(std::strtoul(fields[4], nullptr, 16));
    return std::strtoll(fields[3], nullptr, 10);
}

long long RCPartitionConfigs(int n, const char *disk, unsigned long long *start, unsigned *id) {
    if (n <= 0 || !disk) return -1;
    // The prefix is put back when the command is built, so "hda" and "/dev/hda" ask for the same
    // disk.
    if (std::strncmp(disk, "/dev/", 5) == 0) disk += 5;
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "/sbin/sfdisk -l -uS -N%d %s 2>/dev/null", n,
                  ShellQuote(std::string("/dev/") + disk).c_str());
    vlibc::UniquePipe pipe(::popen(cmd, "re"));
    if (!pipe) return -1;
    char line[256] = {};
    // sfdisk's error text is discarded, so a partition it cannot list shows up here as missing
    // output.
    if (!std::fgets(line, sizeof line, pipe.get())) return -1;
    return RCPartitionLineParse(line, start, id);
}

// Both conditions must hold: the third partition starts beyond the limit (a start equal to it is
// refused), and the first partition's size matches a listed size exactly.
int SystemPartitionResizableFor(long long size1, unsigned long long part3_start) {
    if (part3_start <= kSystemPartitionLastFixedStart) {
        VLOG_ERR("System Partition is not resizeable. (%llu)", part3_start);
        return 0;
    }
    for (long long s : kResizableSystemSizes)
        if (size1 == s) return 1;
    return 0;
}

int IsSystemPartitionResizable(long long size1) {
    unsigned long long start = 0;
    unsigned id = 0;
    // A third partition that cannot be read counts as not resizable, which makes the capacity fall
    // back to the first partition's present size.
    if (RCPartitionConfigs(3, "/dev/hda", &start, &id) < 0) {
        VLOG_ERR("RCPartitionConfigs(/dev/hda3) failed");
        return 0;
    }
    return SystemPartitionResizableFor(size1, start);
}

int SystemPartitionHasRoom(uint64_t capacity_kib, int64_t extract_kib) {
    // A size read from the patch can be anything up to INT64_MAX (the reader saturates
    // "99999999999999999999" there); the sum saturates too rather than wrap to a negative
    // need that any partition would seem to hold.
    const long long need = extract_kib > INT64_MAX - kSystemPartitionReserveKiB
                               ? INT64_MAX
                               : static_cast<long long>(extract_kib) + kSystemPartitionReserveKiB;
    // The sign is tested before the cast, which would turn a negative need into a huge unsigned
    // one. A need equal to the capacity still fits.
    if (need > 0 && static_cast<uint64_t>(need) > capacity_kib) {
        VLOG_ERR("System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(capacity_kib),
                 need);
        return 0;
    }
    return 1;
}

bool SystemPartitionCapacityKiB(uint64_t *capacity_kib) {
    *capacity_kib = 0;
    if (VEXAConfSupportRaid()) {
        static constexpr const char *kMd = "/dev/md0";
        vlibc::UniqueFd fd(::open(kMd, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            VLOG_ERR("Failed to open [%s]", kMd);
            return false;
        }
        uint64_t bytes = 0;
        if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
            VLOG_ERR("Failed to ioctl get size [BLKGETSIZE64]");
            return false;
        }
        *capacity_kib = bytes / 1024;
    } else {
        unsigned long long start = 0;
        unsigned id = 0;
        // The size is in 512-byte sectors, so it is halved to get KiB: 8192 sectors are 4096 KiB.
        // A resizable layout uses the fixed capacity instead.
        const long long size1 = RCPartitionConfigs(1, "/dev/hda", &start, &id);
        if (size1 < 0) {
            VLOG_ERR("RCPartitionConfigs(/dev/hda1) failed");
            return false;
        }
        *capacity_kib =
            IsSystemPartitionResizable(size1) ? kResizedSystemCapacityKiB : static_cast<uint64_t>(size1) / 2;
    }
    return true;
}

int CheckSystemPartitionRoom(int64_t extract_kib) {
    uint64_t capacity_kib = 0;
    // An unknown capacity is answered like a lack of room.
    if (!SystemPartitionCapacityKiB(&capacity_kib)) return 0;
    return SystemPartitionHasRoom(capacity_kib, extract_kib);
}

int CheckPackageSizeIn(const char *mounts, int64_t package_kib, const UpdateReportPaths &reports) {
    static constexpr const char *kFunc = "CheckPackageSize";
    // Twice the package size, saturated at the 64-bit limits: a wrapped product would let
    // a volume with no room at all pass.
    const long long need = package_kib > INT64_MAX / 2   ? INT64_MAX
                           : package_kib < INT64_MIN / 2 ? INT64_MIN
                                                         : 2 * static_cast<long long>(package_kib);
    // Stays -1 when the list cannot be allocated or the volumes cannot be enumerated; neither case
    // sets the extra message.
    int rc = -1;
    vlibc::SzListOwner list(1024);
    if (list) {
        if (fs_path_enumIn(mounts, "/volume", kFsAccessReadWrite, list.addr()) != 0) {
            VLOG_ERR("Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        } else {
            int non_internal = 0;
            bool found = false;
            for (int i = 0; i < list.get()->count && !found; ++i) {
                const char *path = VLIBCSzListGet(list.get(), i);
                int number = 0;
                int kind = kVolumeUnsupported;
                if (!path || volume_path_parse(path, &number, &kind) != 1 || kind != kVolumeInternal) {
                    ++non_internal;
                    continue;
                }
                const long long free_kib = static_cast<long long>(fs_get_fs_avail_size(path) / 1024);
                // The comparison is strict: a package of 1500 KiB needs 3000, so 3000 KiB free is
                // too little and 3001 is enough.
                found = free_kib > need;
            }
            rc = 0;
            // The counts are equal only when no volume was internal, including an empty list, and
            // the check then passes with 0. Stopping early at a volume with room leaves later
            // entries uncounted, but the counts still differ because that volume was not counted
            // either.
            if (list.get()->count != non_internal) {
                VLOG_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", kFunc,
                         list.get()->count, non_internal);
                if (!found) {
                    char msg[256];
                    // Whole MiB plus one, so the figure shown is always above the need: 3000 KiB
                    // gives 2 + 1, shown as 3.00.
                    std::snprintf(msg, sizeof msg,
                                  "Insufficient capacity for update. Please make sure the volume "
                                  "has at least %.2f "
                                  "MB available.",
                                  static_cast<double>(need / 1024 + 1));
                    SetUpdateExtraMessageIn(reports.message, msg);
                    rc = -1;
                }
            }
        }
    }
    VLOG_ERR("%s, err=%d", kFunc, rc);
    return rc;
}

int CheckPackageSize(int64_t package_kib) {
    return CheckPackageSizeIn(kMountTablePath, package_kib, kUpdateReports);
}
