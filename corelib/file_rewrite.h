// The one way this system replaces the contents of a file.
//
// A rewrite of PATH writes into a temporary file in PATH's directory (so on the same file
// system), then Commit() flushes it, syncs it to disk, gives it the owner, group and
// permission bits (low 12 bits of the mode) it is meant to have, closes it, names it from
// the format "%s.XXXXXX" applied to PATH and renames it over PATH.
// The temporary file is made without a name (O_TMPFILE) and gets its name only in
// Commit(), right before the rename; where the file system refuses O_TMPFILE (or /proc,
// through which the file is named, is missing) it is created under its name at once.
//
// Guarantees:
//   - Until Commit() succeeds, PATH is not touched. Any failure, and a rewrite that is
//     dropped without Commit(), removes the temporary file.
//   - Readers of PATH see the old file or the complete new one, never a mixture.
//   - After a successful Commit() the new contents were synced before the rename, and the
//     directory entry is synced as well (best effort: a failed directory sync is not
//     reported, because the rename has already happened and cannot be undone).
// What a crash (power loss, SIGKILL) can leave: PATH is always the old or the complete new
// file. An unnamed temporary file vanishes with the process; a stray "PATH.XXXXXX" is left
// only by a crash in the moment between naming and rename, or, on a file system without
// O_TMPFILE, at any time while the rewrite is under way. Nothing removes such strays.
// Not guaranteed: two processes rewriting the same file at once both succeed and the last
// rename wins; callers that share a file serialize through the named file locks.
//
// Example:
//   vlibc::FileRewrite rw;
//   if (int code = rw.Begin(path, vlibc::FileOwner::Of(st)); code != 0) return fail(code);
//   std::fputs("key=value\n", rw.out());
//   if (int code = rw.Commit(); code != 0) return fail(code);   // kErrWrite or kErrRename
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "corelib/fd.h"

namespace vlibc {

// Who owns the rewritten file and with which permission bits.
struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0644;   // only the low 12 bits are used
    bool set_ids = true;  // false: keep the ids the creating process gives the file

    // The owner, group and permission bits of an existing file.
    static FileOwner Of(const struct stat &st) {
        return FileOwner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777), true};
    }
    // A file made from scratch by this process, with the given permission bits.
    static FileOwner New(mode_t mode) { return FileOwner{0, 0, static_cast<mode_t>(mode & 07777), false}; }
};

// Permission bits a plain creat(path, 0666) would give under the process's file-creation
// mask, e.g. 0644 under umask 022. Reads the mask without changing it.
mode_t CreationMode();

// Opens the file a rewrite starts from, for reading, and reads the owner, group and
// permission bits the rewritten file must keep. Returns 0; kErrOpen when it cannot be
// opened (then `*missing` tells whether it does not exist) or is a directory; kErrStat when
// its status cannot be read.
[[nodiscard]] int OpenRewriteSource(const char *path, UniqueFile *in, FileOwner *owner, bool *missing);

// The owner a rewrite of `path` gives the new file when the caller does not read the old
// file itself: the old file's owner, group and permission bits, or for a file that does
// not exist yet the process's ids and CreationMode(). Returns 0; kErrStat when the status
// cannot be read; kErrOpen for a directory.
[[nodiscard]] int OwnerForRewrite(const char *path, FileOwner *owner);

class FileRewrite {
public:
    FileRewrite() = default;
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;
    ~FileRewrite();

    // Creates the temporary file next to `path`. Returns 0, or kErrOpen when the temporary
    // file cannot be created or opened as a stream (nothing is left behind then).
    [[nodiscard]] int Begin(const std::string &path, const FileOwner &owner);

    // The stream to write the new contents into; null before Begin() or after Commit().
    FILE *out() const { return out_.get(); }

    // Finishes the rewrite. Returns 0; kErrWrite when a write, the flush, the sync, the
    // change of owner or mode or the close fails; kErrRename when naming the temporary
    // file or the rename fails. On any failure the temporary file is removed and the
    // target is unchanged.
    [[nodiscard]] int Commit();

    // The step of the last failed Commit(): "write" (a write or the flush), "fsync",
    // "fchown", "fchmod", "dup", "close" or "rename" (naming the temporary file or the
    // rename); null when no Commit() has failed.
    const char *failed_step() const { return failed_step_; }

    // Name of the temporary file: empty while it has none (before Begin(), and until
    // Commit() names an unnamed one); for diagnostics and tests.
    const std::string &temp_path() const { return temp_; }

private:
    void Discard();

    std::string target_;
    std::string temp_;
    FileOwner owner_;
    UniqueFile out_;
    const char *failed_step_ = nullptr;
};

// The owner a rewrite gives a file it creates because it did not exist yet.
using NewFileOwner = FileOwner (*)();

// Starts the rewrite of `path` from the file as it is: opens it with OpenRewriteSource()
// into `*in` and begins `*rw` with the file's owner, group and permission bits. A file
// that does not exist is an error like any other that cannot be opened, unless `create`
// is given: then `*in` stays empty and `*rw` begins with the owner `create()` returns.
// Returns 0, or the code of the step that failed (kErrOpen, kErrStat) for the caller to
// record; a failed start leaves no temporary file behind.
[[nodiscard]] int StartRewrite(const char *path, UniqueFile *in, FileRewrite *rw,
                               NewFileOwner create = nullptr);

// Copies what is left of `in` to `out` (typically a rewrite's stream) byte for byte.
// Returns 0; kErrRead when reading `in` fails; else kErrWrite when a write fails (the copy
// stops there, and the error stays on `out`, so a later Commit() fails as well).
[[nodiscard]] int CopyStream(FILE *in, FILE *out);

// Replaces the contents of `path` with `contents` through `*rw` (a fresh FileRewrite, whose
// failed_step() then tells what failed). The new file keeps the old one's owner, group and
// permission bits; a file that does not exist yet gets the process's ids and
// CreationMode(); a symbolic link at `path` is replaced by the file, its target untouched.
// Returns 0, or kErrStat / kErrOpen (nothing was written), kErrWrite or kErrRename.
//   ReplaceFileContents("/etc/TZ", "CET-1CEST,M3.5.0,M10.5.0/3\n", &rw)
[[nodiscard]] int ReplaceFileContents(const char *path, std::string_view contents, FileRewrite *rw);

// Creates `path` holding exactly `text` with permission bits `mode` (under the
// file-creation mask, as open(2) gives them), unless a file of that name already exists:
// then nothing is written and `*existed` is set. The file is written without a name
// (O_TMPFILE) and linked under `path` only when complete, so readers and a crash (SIGKILL)
// see no file or the whole text, never an empty or partial one. Where O_TMPFILE or /proc
// is missing, a temporary "%s.XXXXXX" is written and linked instead (a crash may then leave
// that temporary file, never a partial `path`).
// Returns 0 (created, or existed); kErrOpen when no file can be created; kErrWrite when the
// text cannot be written; kErrRename when the link fails for another reason than an
// existing name. Nothing but `path` is left behind.
//   CreateWhole("/tmp/update.progress", "A:0:      ", 0644, &existed)
[[nodiscard]] int CreateWhole(const std::string &path, std::string_view text, mode_t mode, bool *existed);

}  // namespace vlibc
