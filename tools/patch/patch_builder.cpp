// Builds an unpacked update patch from a PatchSpec.
#include "tools/patch/patch_builder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "corelib/fd.h"
#include "tools/patch/build_error.h"
#include "tools/patch/system_archive.h"
#include "updater/patch_manifest.h"

namespace vexa_patch {

namespace {

constexpr const char *kOwnFields[] = {"VERSION", "hda1.tgz", "checksum.vexa", "packages"};

// Creates path exclusively and fills it; the mode is applied at the very end of the build
// so that unreadable files can still be checksummed.
bool WriteNewFile(const std::string &path, const std::string &data, std::string *error) {
    // O_EXCL turns a name collision into an error instead of overwriting what an earlier step
    // wrote.
    vlibc::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return Fail(error, Errno("cannot create", path));
    if (vlibc::WriteAll(fd.get(), data.data(), data.size()) != 0)
        return Fail(error, Errno("cannot write", path));
    // A delayed write error may show up first at close, so the result is checked here rather than
    // left to the destructor.
    if (fd.reset() != 0) return Fail(error, Errno("cannot close", path));
    return true;
}

// Makes every missing folder of rel's parent below base.
bool MakeParents(const std::string &base, const std::string &rel, std::string *error) {
    // Each slash ends one parent: "a/b/c.spk" makes "a", then "a/b", and the file name itself is
    // left alone. EEXIST is accepted because packages may share folders.
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        std::string dir = base + "/" + rel.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(error, Errno("cannot create", dir));
    }
    return true;
}

// Callback for nftw. Level 0 is the patch folder itself, which is left for Undo to decide on.
// FTW_DEPTH delivers a folder after its contents, so remove can find it empty, and FTW_PHYS keeps
// the walk from following symbolic links. Returning 0 continues the walk even when a removal
// fails.
int RemoveBelowTop(const char *path, const struct stat *, int, struct FTW *ftw) {
    if (ftw->level > 0) (void)::remove(path);  // best effort while undoing a failed build
    return 0;
}

// Removes what a failed build made: the folder's contents, and the folder itself when the
// build made it (a folder the caller made stays, empty, as it was given).
void Undo(const std::string &dir, bool madeDir) {
    (void)::nftw(dir.c_str(), RemoveBelowTop, 16, FTW_DEPTH | FTW_PHYS);  // best effort
    if (madeDir) (void)::rmdir(dir.c_str());
}

// False means that the folder could not be opened, and *empty is then not set. One entry besides
// "." and ".." settles the answer, so the scan stops there.
bool IsEmptyDir(const std::string &dir, bool *empty, std::string *error) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return Fail(error, Errno("cannot read", dir));
    *empty = true;
    while (dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            *empty = false;
            break;
        }
    }
    (void)::closedir(d);
    return true;
}

// Carries out one build into an existing, empty folder. It holds the spec by reference, so the
// caller's spec must outlive it. It cleans up nothing itself: when Run fails, BuildPatch calls
// Undo.
class Builder {
public:
    Builder(const PatchSpec &spec, std::string dir) : spec_(spec), dir_(std::move(dir)) {}

    // The order matters: the checksum list is computed from the finished files on disk, the
    // manifest has to cover the checksum list too, and the modes come last.
    bool Run(std::string *error) {
        if (!Validate(error)) return false;
        if (spec_.version && !Put("VERSION", spec_.version->Text(), spec_.version->mode, error)) return false;
        for (const auto &[name, item] : spec_.files) {
            if (!Put(name, item.data, item.mode, error)) return false;
        }
        if (spec_.updaterFrom) {
            std::string program;
            if (!ReadWholeFile(*spec_.updaterFrom, &program, error)) return false;
            if (!Put("updater", program, 0755, error)) return false;
        }
        if (spec_.hda1 && !PutArchive(*spec_.hda1, error)) return false;
        if (spec_.packages && !PutPackages(*spec_.packages, error)) return false;
        if (spec_.checksum.present && !PutChecksumList(error)) return false;
        // A signing key asks for a manifest by itself, even with spec_.manifest false.
        if ((spec_.manifest || spec_.signKeyPem) && !PutManifest(error)) return false;
        for (const auto &[path, mode] : modes_) {
            if (::chmod(path.c_str(), mode) != 0) return Fail(error, Errno("cannot set the mode of", path));
        }
        return true;
    }

private:
    // Runs before the first write, so a bad spec fails with a message about the spec rather than
    // with an open or mkdir error halfway through.
    bool Validate(std::string *error) const {
        for (const auto &[name, item] : spec_.files) {
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
                return Fail(error, "unusable patch file name \"" + name + "\"");
            }
            for (const char *own : kOwnFields) {
                if (name == own) return Fail(error, name + " is described by its own field, not by files");
            }
        }
        if (spec_.updaterFrom && spec_.files.count("updater") != 0) {
            return Fail(error, "updater given twice: both updaterFrom and files[\"updater\"]");
        }
        if (spec_.packages) {
            for (const auto &[rel, item] : *spec_.packages) {
                if (!UsableRelativePath(rel)) return Fail(error, "unusable package path \"" + rel + "\"");
            }
        }
        return true;
    }

    // Files written here are remembered twice: in modes_ for the final chmod and in present_ for
    // the default checksum list.
    bool Put(const std::string &rel, const std::string &data, mode_t mode, std::string *error) {
        const std::string path = dir_ + "/" + rel;
        if (!WriteNewFile(path, data, error)) return false;
        modes_.emplace_back(path, mode);
        present_.insert(rel);
        return true;
    }

    // Does the same bookkeeping as Put, but WriteSystemArchive writes straight to the descriptor
    // instead of handing over a string.
    bool PutArchive(const SystemArchive &archive, std::string *error) {
        const std::string path = dir_ + "/hda1.tgz";
        vlibc::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd) return Fail(error, Errno("cannot create", path));
        if (!WriteSystemArchive(archive, fd.get(), error)) return false;
        if (fd.reset() != 0) return Fail(error, Errno("cannot close", path));
        modes_.emplace_back(path, archive.mode);
        present_.insert("hda1.tgz");
        return true;
    }

    // Package files go into modes_ but not into present_, which holds names at the top of the
    // patch; the default checksum list therefore leaves them out.
    bool PutPackages(const std::map<std::string, FileItem> &packages, std::string *error) {
        const std::string base = dir_ + "/packages";
        if (::mkdir(base.c_str(), 0755) != 0) return Fail(error, Errno("cannot create", base));
        for (const auto &[rel, item] : packages) {
            if (!MakeParents(base, rel, error)) return false;
            if (!WriteNewFile(base + "/" + rel, item.data, error)) return false;
            modes_.emplace_back(base + "/" + rel, item.mode);
        }
        return true;
    }

    // Collects the lines in the order records, extra lines, trailer, then joins them. rawText
    // replaces all of this, so the other line settings then have no effect.
    bool PutChecksumList(std::string *error) {
        const ChecksumSpec &cs = spec_.checksum;
        std::string text;
        if (cs.rawText) {
            text = *cs.rawText;
        } else {
            std::vector<std::string> names;
            if (cs.names) {
                names = *cs.names;
            } else {
                // Follows the table's order, not the order of writing. A default patch without
                // updater lists zImage, rd.gz, vender, grub_cksum.vexa, hda1.tgz and VERSION.
                for (const char *n : kBootTableNames) {
                    if (std::strcmp(n, "checksum.vexa") != 0 && present_.count(n) != 0) names.emplace_back(n);
                }
            }
            std::vector<ChecksumRecord> records;
            std::vector<std::string> lines;
            for (const auto &name : names) {
                auto pos = cs.samplePosition.find(name);
                std::optional<int64_t> at;
                if (pos != cs.samplePosition.end()) at = pos->second;
                auto replaced = cs.replaceLine.find(name);
                ChecksumRecord rec;
                bool computed = ComputeChecksumRecord(dir_, name, at, &rec, error);
                // A replacement line makes a failed computation acceptable, so the list can name a
                // file the patch lacks. When both exist, the replacement is printed but the
                // computed record still counts in the trailer's totals.
                if (!computed && replaced == cs.replaceLine.end()) return false;
                if (computed) records.push_back(rec);
                lines.push_back(replaced != cs.replaceLine.end() ? replaced->second : rec.Line());
            }
            for (const auto &extra : cs.extraLines) lines.push_back(extra);
            if (cs.trailer) lines.push_back(ChecksumTrailer(records));
            for (size_t i = 0; i < lines.size(); ++i) {
                text += lines[i];
                // Line feeds go between lines, and finalNewline decides about the last one: lines
                // A and B with it false give A, a line feed, B. With no lines the text stays empty
                // either way.
                if (i + 1 < lines.size() || cs.finalNewline) text += '\n';
            }
        }
        return Put("checksum.vexa", text, cs.mode, error);
    }

    // Before the modes are applied, so that a file made unreadable is still listed.
    bool PutManifest(std::string *error) {
        patch_manifest::Key key;
        if (spec_.signKeyPem && !key.ReadPem(*spec_.signKeyPem, true, error)) {
            *error = "the signing key: " + *error;
            return false;
        }
        if (spec_.signKeyPem && !key.IsPrivate())
            return Fail(error, "the signing key is a public key: signing needs the private key");
        return patch_manifest::WriteManifest(dir_, spec_.signKeyPem ? &key : nullptr, error);
    }

    const PatchSpec &spec_;
    const std::string dir_;
    std::vector<std::pair<std::string, mode_t>> modes_;
    std::set<std::string> present_;
};

}  // namespace

// Checks the path part by part. "a//b" fails on its empty middle part, and "a/" on the empty part
// after its last slash. Refusing ".." keeps package files below the packages folder.
bool UsableRelativePath(const std::string &rel) {
    if (rel.empty() || rel.front() == '/') return false;
    size_t pos = 0;
    for (;;) {
        size_t slash = rel.find('/', pos);
        std::string part = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        pos = slash + 1;
    }
}

bool ReadWholeFile(const std::string &path, std::string *out, std::string *error) {
    vlibc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(error, Errno("cannot open", path));
    out->clear();
    char buf[64 * 1024];
    for (;;) {
        ssize_t r = vlibc::ReadRetry(fd.get(), buf, sizeof buf);
        if (r < 0) return Fail(error, Errno("cannot read", path));
        if (r == 0) return true;
        out->append(buf, static_cast<size_t>(r));
    }
}

bool BuildPatch(const PatchSpec &spec, const std::string &dir, std::string *error) {
    std::string ignored;
    // Later steps may read *error as well as write it, as PutManifest does when it puts a prefix
    // before the key's message, so it must point at a string.
    if (error == nullptr) error = &ignored;
    if (dir.empty()) return Fail(error, "no patch folder given");
    bool madeDir = false;
    // Trying mkdir first shows in one step whether this build made the folder, which Undo needs to
    // know.
    if (::mkdir(dir.c_str(), 0755) == 0) {
        madeDir = true;
    } else if (errno == EEXIST) {
        struct stat st;
        bool empty = false;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail(error, dir + " exists and is not a folder");
        if (!IsEmptyDir(dir, &empty, error)) return false;
        // This return bypasses Undo, which deletes what it finds in the folder. Undo is therefore
        // reached only for a folder that was new or found empty at the start.
        if (!empty)
            return Fail(error, dir + " is not empty: a patch is only built into a new or empty folder");
    } else {
        return Fail(error, Errno("cannot create", dir));
    }
    Builder builder(spec, dir);
    if (!builder.Run(error)) {
        Undo(dir, madeDir);
        return false;
    }
    return true;
}

}  // namespace vexa_patch
