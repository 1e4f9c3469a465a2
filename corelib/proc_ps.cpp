#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_scratch_create.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/proc.h"
#include "corelib/proc_internal.h"
#include "corelib/shell_quote.h"

namespace {

static constexpr const char *kModule = "proc_ps";
constexpr size_t kCommandSize = 1024;

}  // namespace

int VLIBCPs(const char *name, pid_t *pids, int limit) {
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char scratch[64];
    std::snprintf(scratch, sizeof scratch, "/tmp/tempVLIBCPs%u", static_cast<unsigned>(::getpid()));
    // The name is quoted for the shell: a name such as "x'; reboot; '" is searched for,
    // never run. For a plain name the line is "/bin/ps -Iwww | /bin/grep 'name' > ...".
    const std::string quoted = ShellQuote(name);
    const std::string cmd =
        vlibc::proc_internal::PsPath() + " -Iwww | /bin/grep " + quoted + " > " + scratch + " 2>&1";
    if (cmd.size() >= kCommandSize) {
        // A cut command line could end inside the quotes; refuse rather than run it.
        VLOG_ERR("process name too long (%zu bytes)", std::strlen(name));
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    // The scratch file has a predictable name in a world-writable directory and a shell
    // redirection writes to it as root: it is made ours first, never through a planted link.
    if (VLIBCFileScratchCreate(scratch) != 0) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return -1;
    }
    (void)std::system(cmd.c_str());  // judged by what it leaves in the scratch file

    int count = -1;
    if (vlibc::UniqueFile f{std::fopen(scratch, "re")}) {
        // Lines of the search itself: the grep ("/bin/grep name") and the shell running
        // the pipeline ("... /bin/grep 'name' > ...").
        const std::string self_plain = std::string("grep ") + name;
        const std::string self_quoted = "grep " + quoted;
        count = 0;
        // Whole lines, however long: a full command line can exceed any fixed buffer,
        // and its tail must not be read as another process.
        vlibc::LineReader lines(f.get());
        while (lines.Next()) {
            const char *raw = lines.data();
            if (std::strstr(raw, self_plain.c_str()) || std::strstr(raw, self_quoted.c_str())) continue;
            if (pids != nullptr && count < limit) {
                int pid = 0;
                if (std::sscanf(raw, "%d", &pid) != 1) pid = 0;  // no pid: never signal garbage
                pids[count] = pid;
            }
            ++count;
        }
    } else {
        VLOG_ERR("cannot read %s, errno=%m", scratch);
        VLIBC_SET_ERR(vlibc::kErrRead);
    }
    (void)::unlink(scratch);  // nothing more to do when it is already gone
    return count;
}
