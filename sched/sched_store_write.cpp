// The one writer of the task store.
//
// A change is made on a private work copy of the store and then copied over the
// persistent copy and the store, in that order. Each copy is a complete rewrite (temporary
// file, sync, rename: corelib/file_rewrite.h), so a reader sees the old or the new store,
// never a mixture, and the whole change runs under the store's resource lock, so two
// programs changing different tasks at once both keep their change.
#include "sched/sched_store_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "corelib/fd.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_ops.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_rewrite_lines.h"
#include "corelib/file_section.h"
#include "corelib/file_temp.h"
#include "corelib/sz_hash.h"
#include "corelib/sz_owner.h"
#include "sched/sched_internal.h"
#include "sched/sched_task_hash.h"

namespace {

static constexpr const char *kModule = "sched_store_write";

// Replaces `to` by a copy of `from` (owner and mode of `to` kept, or new ones). 0, or a code.
int CopyWhole(const char *from, const char *to) {
    vlibc::UniqueFile in{std::fopen(from, "re")};
    if (!in) return vlibc::kErrOpen;
    vlibc::FileOwner owner;
    if (const int code = vlibc::OwnerForRewrite(to, &owner); code != 0) return code;
    return vlibc::RewriteLinesFrom(in.get(), to, owner, vlibc::LineRule{});  // every line kept
}

bool Copy(const char *from, const char *to) {
    if (const int code = CopyWhole(from, to); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Copy sched conf failed. [%s] -> [%s] %s", from, to, VLIBCErrFormat().c_str());
        return false;
    }
    return true;
}

// Removes the work file on every way out.
struct WorkFile {
    std::string path;
    ~WorkFile() { (void)::unlink(path.c_str()); }  // may not exist yet
};

}  // namespace

int VEXASchedStoreWrite(long id, const VEXA_SCHED_TASK *task) {
    char section[32];
    std::snprintf(section, sizeof section, "%ld", id);
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kVexaSchedStoreLockName, kVexaSchedStoreLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        VLOG_ERR("Lock task store failed. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    WorkFile work;
    char work_path[128];
    std::snprintf(work_path, sizeof work_path, "%s.%d", kVexaSchedStoreWorkPrefix,
                  static_cast<int>(::getpid()));
    work.path = work_path;
    (void)::unlink(work_path);  // a leftover of an earlier process with this pid must not be reused

    // The store lives in /tmp, where another user can plant a link at its name: its
    // target's contents would be copied into both copies of the store (the persistent one
    // readable by all). A store that is a link is refused, and left as it is.
    struct stat st;
    if (::lstat(kVexaSchedStorePath, &st) == 0 && S_ISLNK(st.st_mode)) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        VLOG_ERR("%s is a symbolic link: refused. %s", kVexaSchedStorePath, VLIBCErrFormat().c_str());
        return -1;
    }
    const bool have_store = VLIBCFileIsRegular(kVexaSchedStorePath) == 1;
    if (have_store) {
        if (!Copy(kVexaSchedStorePath, work_path)) return -1;
    } else if (VLIBCFileScratchCreate(work_path) != 0) {
        // Made exclusively: a link planted at the work file's name is never followed.
        VLOG_ERR("VLIBCFileTouch [%s] failed. %s", work_path, VLIBCErrFormat().c_str());
        return -1;
    }

    if (task != nullptr) {
        vlibc::SzHashOwner hash(1024);
        if (!hash) {
            VLIBC_SET_ERR(vlibc::kErrOutOfMemory);
            VLOG_ERR("VLIBCSzHashAlloc failed.%s", VLIBCErrFormat().c_str());
            return -1;
        }
        if (VEXASchedTaskToHash(hash.addr(), task) != 0) {
            VLOG_ERR("Init hash from task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        const int set = VLIBCFileSetSection(work_path, section, nullptr, hash.get(), nullptr);
        if (set < 0) {
            VLOG_ERR("Save section [%s] to [%s] failed. %s", section, work_path, VLIBCErrFormat().c_str());
            return -1;
        }
        if (set == 0 && VLIBCFileAddSection(work_path, section, hash.get(), nullptr) != 1) {
            VLOG_ERR("Add section [%s] to [%s] failed. %s", section, work_path, VLIBCErrFormat().c_str());
            return -1;
        }
    } else {
        if (!have_store) return 0;
        const int removed = VLIBCFileRemoveSection(work_path, section);
        if (removed < 0) {
            VLOG_ERR("VLIBCFileRemoveSection [%s] from [%s] failed.%s", section, work_path,
                     VLIBCErrFormat().c_str());
            return -1;
        }
        if (removed == 0) return 0;
    }

    // The persistent copy first: a failure in between leaves the running store as it was.
    if (!Copy(work_path, kVexaSchedStoreCopyPath)) return -1;
    if (!Copy(work_path, kVexaSchedStorePath)) return -1;
    return 1;
}
