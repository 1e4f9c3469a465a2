/*
 * Answers questions about mounted file systems from a mount table and statfs, and classifies
 * volume paths by their text alone. The table readers share ForEachMount, which hands entries one
 * at a time to a callback. FSInfoGetAllIn matches entries against the wanted paths, asks statfs
 * about each match, and lets FsMagic and FsTypeCode decide whether it gets a record; fs_info_getIn
 * is the same with a list of one. Only the table can be swapped for a scratch file: statfs still
 * asks the running system.
 */
#include "updater/fs_info.h"

#include <mntent.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corelib/err.h"
#include "corelib/log.h"
#include "corelib/sz_owner.h"

namespace {

constexpr const char *kModule = "fs_info";

// A stream from setmntent is to be closed with endmntent, hence a deleter of its own.
struct MntCloser {
    void operator()(FILE *f) const { ::endmntent(f); }
};
using UniqueMountTable = std::unique_ptr<FILE, MntCloser>;

UniqueMountTable OpenMountTable(const char *mounts) { return UniqueMountTable(::setmntent(mounts, "re")); }

bool StartsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Reads the table entry by entry, decoding the octal escapes of mount points (\040 is a
// blank). The line buffer is generous: mount options of overlay mounts can be long.
template <typename Fn>
void ForEachMount(FILE *table, Fn &&fn) {
    struct mntent entry {};
    auto line = std::make_unique<char[]>(8192);
    // The entry's strings point into the line buffer, which the next read overwrites, so a
    // callback has to copy what it keeps.
    while (::getmntent_r(table, &entry, line.get(), 8192)) {
        if (std::strcmp(entry.mnt_type, "aufs") == 0) continue;
        fn(entry);
    }
}

}  // namespace

int FsTypeCode(const char *type_name, uint64_t magic) {
    // The name goes first because ext4 shares the magic 0xEF53 with ext2 and ext3: by magic alone
    // it would get 2 instead of 3.
    if (type_name && std::strcmp(type_name, "ext4") == 0) return 3;
    switch (magic) {
        case 0x4D44:
            return 1;
        case 0x6969:
        case 0xEF53:
        case 0x01021994:
            return 2;
        case 0x5346544E:
        case 0x65735546:
            return 4;
        case 0xFF534D42:
            return 5;
        case 0x482B:
            return 6;
        case 0x9660:
            return 7;
        case 0x15013346:
            return 8;
        case 0x25521814:
            return 0;
        default:
            return -1;
    }
}

uint64_t FsMagic(long long f_type) { return static_cast<uint32_t>(f_type); }

int fs_path_enumIn(const char *mounts, const char *prefix, int access, VLIBSzList **list) {
    if (!list || !*list) {
        VLOG_DEBUG("bad parameter");
        return -1;
    }
    UniqueMountTable table = OpenMountTable(mounts);
    if (!table) {
        VLOG_DEBUG("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    int rc = 0;
    ForEachMount(table.get(), [&](const struct mntent &e) {
        // The callback cannot end the walk, so after a failed push the remaining entries are read
        // but ignored. Mount points pushed before the failure stay in the list.
        if (rc != 0) return;
        if (prefix && !StartsWith(e.mnt_dir, prefix)) return;
        if (access != 0) {
            // The table puts "rw" or "ro" first in the options, so a prefix test is enough. With
            // access 1 an "ro,noatime" mount is left out; with 3 both kinds pass.
            const bool rw = StartsWith(e.mnt_opts, "rw") && (access & kFsAccessReadWrite);
            const bool ro = StartsWith(e.mnt_opts, "ro") && (access & kFsAccessReadOnly);
            if (!rw && !ro) return;
        }
        if (VLIBCSzListPush(list, e.mnt_dir) < 0) rc = -1;
    });
    return rc;
}

int fs_path_enum(const char *prefix, int access, VLIBSzList **list) {
    return fs_path_enumIn(kMountTablePath, prefix, access, list);
}

uint64_t fs_get_fs_avail_size(const char *path) {
    if (!path) {
        syslog(LOG_ERR, "%s(%d)bad parameter", "fs_get_fs_avail_size", __LINE__);
        return 0;
    }
    struct statfs st {};
    if (::statfs(path, &st) != 0) return 0;
    // Both factors are widened before multiplying, so the product is formed in 64 bits even where
    // the fields are narrower. f_bavail leaves out blocks reserved for the superuser.
    return static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
}

// The count is the number of slots, which is the path list's count and not the result of
// FSInfoGetAll: with 3 paths and 1 record, pass 3. Null slots are fine for free().
void FSInfoFreeAll(FsInfoRecord **records, int count) {
    if (!records) return;
    for (int i = 0; i < count; ++i) std::free(records[i]);
    std::free(records);
}

int FSInfoGetAllIn(const char *mounts, const VLIBSzList *paths, FsInfoRecord ***out) {
    if (!mounts || !paths || !out) {
        VLOG_ERR("null input found in FSInfoGetAll()");
        return -1;
    }
    *out = nullptr;
    UniqueMountTable table = OpenMountTable(mounts);
    if (!table) {
        VLOG_ERR("Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int n = paths->count;
    // At least one slot is allocated, because calloc of zero elements may return null and an empty
    // list would then look like lack of memory. Zeroed slots mean "no record".
    auto **slots = static_cast<FsInfoRecord **>(std::calloc(n > 0 ? n : 1, sizeof(FsInfoRecord *)));
    if (!slots) {
        VLIBCErrSet(vlibc::kErrOutOfMemory, kModule, __LINE__);
        return -1;
    }
    bool failed = false;
    int cursor = 0;
    ForEachMount(table.get(), [&](const struct mntent &e) {
        if (failed || n == 0) return;
        int hit = -1;
        for (int k = 0; k < n; ++k) {
            // The search starts at the previous hit and wraps around, which is short when list and
            // table have a similar order. With 3 paths and cursor 2 it tries 2, 0, 1.
            const int i = (cursor + k) % n;
            const char *want = VLIBCSzListGet(paths, i);
            if (want && std::strcmp(want, e.mnt_dir) == 0) {
                hit = i;
                break;
            }
        }
        if (hit < 0) return;
        cursor = hit;
        // A later line for the same mount point is a mount on top of it: that one is what
        // the path shows now, so whatever an earlier line gave goes, also when this mount
        // gets no record of its own.
        std::free(slots[hit]);
        // Several returns below leave the slot without a new record; a stale pointer here would be
        // freed again by FSInfoFreeAll.
        slots[hit] = nullptr;

        auto *rec = static_cast<FsInfoRecord *>(std::calloc(1, sizeof(FsInfoRecord)));
        if (!rec) {
            VLOG_ERR("Failed to calloc for %s", e.mnt_dir);
            VLIBCErrSet(vlibc::kErrOutOfMemory, kModule, __LINE__);
            failed = true;
            return;
        }
        std::snprintf(rec->path, sizeof rec->path, "%s", e.mnt_dir);
        std::snprintf(rec->device, sizeof rec->device, "%s", e.mnt_fsname);
        rec->access = StartsWith(e.mnt_opts, "ro") ? 2 : 1;
        struct statfs st {};
        // Stays -1 when statfs fails, so that case and an unknown type leave through the same free
        // below.
        int type = -1;
        if (::statfs(rec->path, &st) != 0) {
            VLOG_ERR("Failed to statfs %s", rec->path);
        } else {
            type = FsTypeCode(e.mnt_type, FsMagic(st.f_type));
        }
        if (type < 0) {
            std::free(rec);
            return;
        }
        rec->availableBytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_bavail);
        rec->totalBytes = static_cast<uint64_t>(st.f_bsize) * static_cast<uint64_t>(st.f_blocks);
        rec->fsType = type;
        // From here the slot owns the record; until this line each early return has to free it
        // itself.
        slots[hit] = rec;
    });
    if (failed) {
        FSInfoFreeAll(slots, n);
        return -1;
    }
    int made = 0;
    // Counts the filled slots at the end, since a later mount can empty a slot that was filled
    // before.
    for (int i = 0; i < n; ++i) made += slots[i] != nullptr;
    *out = slots;
    return made;
}

int FSInfoGetAll(const VLIBSzList *paths, FsInfoRecord ***out) {
    return FSInfoGetAllIn(kMountTablePath, paths, out);
}

int fs_info_getIn(const char *mounts, const char *path, FsInfoRecord **out) {
    if (!path || !out) {
        VLOG_ERR("bad parameter");
        return -1;
    }
    *out = nullptr;
    vlibc::SzListOwner list(512);
    if (!list) return -1;
    if (VLIBCSzListPush(list.addr(), path) < 0) return -1;
    FsInfoRecord **slots = nullptr;
    const int rc = FSInfoGetAllIn(mounts, list.get(), &slots);
    // The array is null only when the call failed. A path that is no mount point gives an array
    // whose single slot is null, and a result of 0.
    if (!slots) {
        VLOG_ERR("FSInfoGetAll(): rgpFSInfo is NULL");
    } else {
        *out = slots[0];
        // Frees the array alone; the record in it now belongs to the caller.
        std::free(slots);
    }
    return rc;
}

int fs_info_get(const char *path, FsInfoRecord **out) { return fs_info_getIn(kMountTablePath, path, out); }

int volume_path_parse(const char *path, int *number, int *kind) {
    static constexpr const char *kModule = "volume_path_parse";
    if (!path || !number || !kind) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // "/volume" + digits + (end or "/"), optionally with an 'X' before the digits.
    auto numbered = [](const char *rest, int *out) {
        const char *p = rest;
        while (*p >= '0' && *p <= '9') ++p;
        // Needs at least one digit and a clean end: "/volume1.snap_2" stops at the "." and is
        // refused before the number is written.
        if (p == rest || (*p != '\0' && *p != '/')) return false;
        *out = static_cast<int>(std::strtol(rest, nullptr, 10));
        return true;
    };
    // The USB and SATA prefixes take whatever strtol reads after them: "/volumeUSB1/share" gives
    // 1.
    if (StartsWith(path, "/volumeUSB")) {
        *number = static_cast<int>(std::strtol(path + 10, nullptr, 10));
        *kind = kVolumeUSB;
        return 1;
    }
    if (StartsWith(path, "/volumeSATA")) {
        *number = static_cast<int>(std::strtol(path + 11, nullptr, 10));
        *kind = kVolumeSATA;
        return 1;
    }
    // When the digits do not fit the pattern, the path falls through to the plain "/volume" test,
    // which refuses it too because "X" is no digit.
    if (StartsWith(path, "/volumeX") && numbered(path + 8, number)) {
        *kind = kVolumeX;
        return 1;
    }
    if (StartsWith(path, "/volume") && numbered(path + 7, number)) {
        *kind = kVolumeInternal;
        return 1;
    }
    *kind = kVolumeUnsupported;
    // The number keeps the caller's old value here, so it means something only after a result of
    // 1.
    return 0;
}
