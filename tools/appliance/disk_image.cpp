/*
 * Makes ext2 and ext4 images with the host's mkfs, holds them in memory as sparse extents, stamps
 * copies into other files and binds backing files to loop devices. On a miss, GetPristineImage has
 * MakeImageFile fill a cache file through RunHostProgram, then LoadImage reduces that file to its
 * non-zero runs. WriteImage replays the runs into a descriptor, which AttachLoop can then turn
 * into a block device. The map of loaded images is shared by the whole process and guarded by a
 * mutex.
 */
#include "tools/appliance/disk_image.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "tools/appliance/ns_run.h"

namespace appliance {

namespace {

// Reads errno at the time of the call, so build the message before any cleanup such as unlink can
// change it.
std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Returns the first executable match in the order listed, or an empty string. The full path
// matters because RunHostProgram uses execve, which does not search PATH.
std::string FindTool(const char *name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

bool MakeImageFile(const std::string &fs_type, uint64_t size, const std::string &path, std::string *error) {
    std::string mkfs = FindTool(("mkfs." + fs_type).c_str());
    if (mkfs.empty()) {
        *error = "mkfs." + fs_type + " not found (install e2fsprogs)";
        return false;
    }
    {
        // The file is extended without writing data, so it starts as one hole. mkfs gets no block
        // count below and takes the file system size from this length. The scope closes the
        // descriptor before mkfs opens the file.
        vlibc::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
            *error = Errno("create " + path);
            return false;
        }
    }
    // -F makes mkfs accept a plain file as its target, and -m 0 reserves no blocks for the
    // super-user.
    std::vector<std::string> argv{mkfs, "-q", "-F", "-m", "0"};
    if (fs_type == "ext2") {
        argv.insert(argv.end(), {"-b", "1024"});
    } else {
        // lazy_itable_init leaves the inode tables as holes: the pristine image stays small.
        // The journal must be at least 1024 blocks: 1 MiB of the 1 KiB blocks mkfs takes for
        // a file system below 512 MiB, 4 MiB of the 4 KiB blocks it takes from there on
        // (both made explicit, so that no mke2fs.conf changes them).
        const bool small = size < 512 * kMiB;
        argv.insert(argv.end(), {"-b", small ? "1024" : "4096", "-J", small ? "size=1" : "size=4", "-E",
                                 "lazy_itable_init=1,lazy_journal_init=1,nodiscard"});
    }
    argv.push_back(path);
    std::string output;
    int rc = RunHostProgram(argv, &output);
    if (rc != 0) {
        *error = mkfs + " exited " + std::to_string(rc) + ": " + output;
        return false;
    }
    return true;
}

// Appends to image->extents, so the caller passes an empty image. After a failure the image may be
// partly filled and must be dropped, as GetPristineImage does.
bool LoadImage(const std::string &path, PristineImage *image, std::string *error) {
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        *error = Errno("open " + path);
        return false;
    }
    image->size = static_cast<uint64_t>(st.st_size);
    off_t pos = 0;
    while (pos < st.st_size) {
        // Each pass handles one data range [data, hole) and resumes at its end. On a file system
        // that does not report holes the whole file is one range, and the zero-block filter below
        // still thins it out.
        off_t data = lseek(fd.get(), pos, SEEK_DATA);
        if (data < 0) break;  // ENXIO: only a hole remains
        off_t hole = lseek(fd.get(), data, SEEK_HOLE);
        if (hole < 0) hole = st.st_size;
        std::string bytes(static_cast<size_t>(hole - data), '\0');
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n =
                pread(fd.get(), bytes.data() + got, bytes.size() - got, data + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = Errno("read " + path);
                return false;
            }
            got += static_cast<size_t>(n);
        }
        // Keep only the non-zero runs of 4 KiB blocks: mkfs writes some zero blocks.
        uint64_t run_start = 0;
        bool in_run = false;
        const size_t block = 4096;
        // The bound is inclusive so that a last pass at off == size closes a run that reaches the
        // end. With 12288 bytes whose first block is zero, the run starts at 4096 and the pass at
        // 12288 stores 8192 bytes. With 5000 non-zero bytes, off goes 0, 4096, then 8192 ends the
        // loop, and the check after it stores the run.
        for (size_t off = 0; off <= bytes.size(); off += block) {
            bool nonzero = false;
            if (off < bytes.size()) {
                size_t len = std::min(block, bytes.size() - off);
                for (size_t i = 0; i < len && !nonzero; ++i) nonzero = bytes[off + i] != 0;
            }
            if (nonzero && !in_run) {
                run_start = off;
                in_run = true;
            } else if (!nonzero && in_run) {
                image->extents.emplace_back(static_cast<uint64_t>(data) + run_start,
                                            bytes.substr(run_start, off - run_start));
                in_run = false;
            }
        }
        if (in_run)  // the extent ended inside a partial block
            image->extents.emplace_back(static_cast<uint64_t>(data) + run_start, bytes.substr(run_start));
        pos = hole;
    }
    return true;
}

}  // namespace

int RunHostProgram(const std::vector<std::string> &argv, std::string *output) {
    if (argv.empty()) return -1;
    // A memory file rather than a pipe: the child can write any amount while the parent just
    // waits, with no full pipe to block it.
    vlibc::UniqueFd out(memfd_create("appliance-tool", MFD_CLOEXEC));
    if (!out) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // dup2 clears close-on-exec on the copies, so 1 and 2 survive execve while the original
        // descriptor is closed by it.
        dup2(out.get(), 1);
        dup2(out.get(), 2);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // The environment is built from scratch, so the caller's variables do not reach the tool.
        const char *path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char *envp[] = {const_cast<char *>(path), nullptr};
        execve(args[0], args.data(), envp);
        // A failed execve therefore shows up as exit status 127, while -1 stands for failures on
        // the parent's side. _exit keeps the child from running the parent's exit handlers.
        _exit(127);
    }
    int status = 0;
    if (vlibc::WaitPidRetry(pid, &status, 0) < 0) return -1;
    // The child's output descriptors share this file offset, which now stands after the last byte
    // written, so rewind before reading.
    if (output) {
        (void)lseek(out.get(), 0, SEEK_SET);
        *output = ReadAllFrom(out.get());
    }
    // For example, a tool ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::shared_ptr<const PristineImage> GetPristineImage(const std::string &fs_type, uint64_t size,
                                                      std::string *error) {
    static std::mutex mu;
    static std::map<std::pair<std::string, uint64_t>, std::shared_ptr<const PristineImage>> loaded;
    // Held through mkfs and loading, so threads asking for the same image wait for one result
    // instead of making it twice. Failures are not stored, so a later call tries again.
    std::lock_guard<std::mutex> lock(mu);
    auto key = std::make_pair(fs_type, size);
    if (auto it = loaded.find(key); it != loaded.end()) return it->second;

    std::string dir = CacheDir();
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = Errno("mkdir " + dir);
        return nullptr;
    }
    std::string path = dir + "/" + fs_type + "-" + std::to_string(size) + ".img";
    // An existing cache file is taken as it is. After changing the mkfs options, remove the old
    // files or change the name, or the old images stay in use.
    if (access(path.c_str(), R_OK) != 0) {
        // The pid keeps parallel processes apart. Staying in the same folder keeps the rename
        // within one file system, where it replaces the target atomically.
        std::string tmp = path + ".tmp." + std::to_string(getpid());
        if (!MakeImageFile(fs_type, size, tmp, error)) {
            (void)unlink(tmp.c_str());  // a failed mkfs leaves nothing worth keeping
            return nullptr;
        }
        if (rename(tmp.c_str(), path.c_str()) != 0) {
            *error = Errno("rename " + tmp);
            (void)unlink(tmp.c_str());
            return nullptr;
        }
    }
    auto image = std::make_shared<PristineImage>();
    if (!LoadImage(path, image.get(), error)) return nullptr;
    loaded[key] = image;
    return image;
}

// Writes nothing where the image has holes, so fd must refer to an empty or freshly truncated
// file, or old bytes would show through.
bool WriteImage(int fd, const PristineImage &image, std::string *error) {
    if (ftruncate(fd, static_cast<off_t>(image.size)) != 0) {
        *error = Errno("truncate image");
        return false;
    }
    for (const auto &[offset, bytes] : image.extents) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n =
                pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = Errno("write image");
                return false;
            }
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

std::string MakeMbr(const std::vector<HdaPartition> &parts) {
    std::string mbr(512, '\0');
    const uint32_t disk_id = 0x766f7331;  // fixed, so that listings are reproducible
    std::memcpy(&mbr[440], &disk_id, 4);
    // Entries are 16 bytes from offset 446: the second starts at 462 and the fourth ends at 510,
    // where the signature begins. Partitions past the fourth are ignored, and unused entries stay
    // zero.
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        char *e = &mbr[446 + 16 * i];
        e[0] = 0;  // not bootable
        // CHS fields: the "beyond 1024 cylinders" marker; LBA fields carry the geometry.
        e[1] = static_cast<char>(0xFE);
        e[2] = static_cast<char>(0xFF);
        e[3] = static_cast<char>(0xFF);
        e[4] = static_cast<char>(parts[i].type);
        e[5] = static_cast<char>(0xFE);
        e[6] = static_cast<char>(0xFF);
        e[7] = static_cast<char>(0xFF);
        // Copied in host byte order, which matches the little-endian table on a little-endian
        // host.
        std::memcpy(e + 8, &parts[i].start_sector, 4);
        std::memcpy(e + 12, &parts[i].sectors, 4);
    }
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    return mbr;
}

vlibc::UniqueFd AttachLoop(int backing_fd, const std::string &node_dir, const std::string &label, int *number,
                           std::string *error) {
    vlibc::UniqueFd control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) {
        std::string node = node_dir + "/loop-control";
        // EEXIST is expected when an earlier call with the same node_dir has already made the
        // node.
        if (mknod(node.c_str(), S_IFCHR | 0600, makedev(10, 237)) != 0 && errno != EEXIST) {
            *error = Errno("mknod " + node);
            return {};
        }
        control.reset(open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!control) {
            *error = Errno("open /dev/loop-control");
            return {};
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Returns a free number without reserving it, hence the retry loop.
        int n = ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (n < 0) {
            *error = Errno("LOOP_CTL_GET_FREE");
            return {};
        }
        std::string node = node_dir + "/loop" + std::to_string(n);
        (void)unlink(node.c_str());  // a node from an earlier attempt with the same number
        if (mknod(node.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(n))) != 0) {
            *error = Errno("mknod " + node);
            return {};
        }
        // This descriptor keeps the device attached: with autoclear the kernel detaches it after
        // the last close. The caller must hold the returned descriptor until something else, such
        // as a mount, uses the device, or for as long as it is needed.
        vlibc::UniqueFd dev(open(node.c_str(), O_RDWR | O_CLOEXEC));
        if (!dev) {
            *error = Errno("open " + node);
            return {};
        }
        struct loop_config config {};
        // The kernel takes its own reference to the backing file, so the caller may close
        // backing_fd after success. The zeroed offset and size limit expose the whole file.
        config.fd = static_cast<uint32_t>(backing_fd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // A longer label is cut; the zeroed structure supplies the final NUL.
        std::strncpy(reinterpret_cast<char *>(config.info.lo_file_name), label.c_str(), LO_NAME_SIZE - 1);
        if (ioctl(dev.get(), LOOP_CONFIGURE, &config) == 0) {
            *number = n;
            return dev;
        }
        if (errno != EBUSY) {
            *error = Errno("LOOP_CONFIGURE /dev/loop" + std::to_string(n));
            return {};
        }
        // Another process configured this device between GET_FREE and CONFIGURE: retry.
    }
    *error = "no free loop device after 100 attempts";
    return {};
}

}  // namespace appliance
