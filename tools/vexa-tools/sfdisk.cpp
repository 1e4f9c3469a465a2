// sfdisk: the appliance's partition lister, in the old one-line-per-partition form.
//
//   sfdisk -l -uS -N3 /dev/hda    ->  "/dev/hda3 1333332 1595475 262144 83 Linux"
//   sfdisk -l -uS /dev/hda        ->  the same line for partitions 1 to 4
//
// Fields are separated by blanks: device, start sector, end sector, size in sectors,
// type id in hexadecimal, then the type's name. There is no boot-flag column, so the
// start is always the 2nd field, the size the 4th and the type the 5th. An unused slot
// prints as "/dev/hda4 0 - 0 0 Empty".
//
// Only listing is provided: the table is read from the master boot record (the first
// 512-byte sector) of the device or image file given, in 512-byte sectors. Partitions
// 1 to 4 can be listed; logical partitions, other units and every writing option are
// refused with a message and exit status 1.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kSectorSize = 512;
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;

struct Entry {
    unsigned type = 0;
    uint32_t start = 0;
    uint32_t sectors = 0;
};

uint32_t Le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const char *TypeName(unsigned type) {
    switch (type) {
        case 0x00:
            return "Empty";
        case 0x05:
            return "Extended";
        case 0x0b:
            return "W95 FAT32";
        case 0x0c:
            return "W95 FAT32 (LBA)";
        case 0x0f:
            return "W95 Ext'd (LBA)";
        case 0x82:
            return "Linux swap";
        case 0x83:
            return "Linux";
        case 0x85:
            return "Linux extended";
        case 0x8e:
            return "Linux LVM";
        case 0xee:
            return "GPT";
        case 0xef:
            return "EFI (FAT-12/16/32)";
        case 0xfd:
            return "Linux raid autodetect";
        default:
            return "Unknown";
    }
}

// "/dev/hda" + 1 -> "/dev/hda1"; a name ending in a digit takes a "p": "/dev/loop0p1".
std::string PartitionName(const std::string &disk, int n) {
    std::string name = disk;
    if (!name.empty() && name.back() >= '0' && name.back() <= '9') name += 'p';
    return name + std::to_string(n);
}

void PrintEntry(const std::string &disk, int n, const Entry &e) {
    std::string name = PartitionName(disk, n);
    if (e.sectors == 0) {
        std::printf("%-12s %10u %10s %10u %2x  %s\n", name.c_str(), e.start, "-", 0u, e.type,
                    TypeName(e.type));
        return;
    }
    unsigned long long end = static_cast<unsigned long long>(e.start) + e.sectors - 1;
    std::printf("%-12s %10u %10llu %10u %2x  %s\n", name.c_str(), e.start, end, e.sectors, e.type,
                TypeName(e.type));
}

int Fail(const char *fmt, const char *arg) {
    std::fprintf(stderr, "sfdisk: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    bool list = false;
    int only = 0;  // 0: every primary partition
    static const option kLong[] = {{"list", no_argument, nullptr, 'l'},
                                   {"unit", required_argument, nullptr, 'u'},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "lu:N:", kLong, nullptr)) != -1) {
        switch (c) {
            case 'l':
                list = true;
                break;
            case 'u':
                if (std::strcmp(optarg, "S") != 0)
                    return Fail("unit %s is not supported: only -uS (sectors)", optarg);
                break;
            case 'N': {
                char *end = nullptr;
                errno = 0;
                long n = std::strtol(optarg, &end, 10);
                if (errno != 0 || end == optarg || *end != '\0' || n < 1) {
                    return Fail("bad partition number %s", optarg);
                }
                if (n > 4)
                    return Fail("partition %s: only the primary partitions 1 to 4 can be listed", optarg);
                only = static_cast<int>(n);
                break;
            }
            default: {
                std::string opt = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                              : std::string(argv[optind - 1]);
                return Fail("option %s is not supported: this sfdisk only lists (-l -uS [-N<n>] DEVICE)",
                            opt.c_str());
            }
        }
    }
    if (!list) return Fail("%s", "only listing is supported: sfdisk -l -uS [-N<n>] DEVICE");
    if (argc - optind != 1) return Fail("%s", "exactly one device is needed: sfdisk -l -uS [-N<n>] DEVICE");
    const std::string disk = argv[optind];

    int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "sfdisk: cannot open %s: %s\n", disk.c_str(), std::strerror(errno));
        return 1;
    }
    unsigned char mbr[kSectorSize];
    size_t got = 0;
    while (got < sizeof mbr) {
        ssize_t r = ::pread(fd, mbr + got, sizeof mbr - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    (void)::close(fd);  // opened read-only
    if (got < sizeof mbr) return Fail("%s: cannot read the first sector", disk.c_str());
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return Fail("%s: no partition table (MBR signature missing)", disk.c_str());

    for (int n = 1; n <= 4; ++n) {
        if (only != 0 && n != only) continue;
        const unsigned char *p = mbr + kTableOffset + kEntrySize * static_cast<size_t>(n - 1);
        Entry e;
        e.type = p[4];
        e.start = Le32(p + 8);
        e.sectors = Le32(p + 12);
        PrintEntry(disk, n, e);
    }
    if (std::fflush(stdout) != 0) return Fail("%s", "write error");
    return 0;
}
