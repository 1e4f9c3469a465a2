// VLIBCProcIsProcAlive and VLIBCProcIsRunning.
#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_text.h"
#include "corelib/log.h"
#include "corelib/proc.h"
#include "corelib/proc_internal.h"
#include "corelib/shell_quote.h"

namespace {
static constexpr const char *kModule = "proc_is_proc_alive";
constexpr size_t kCommandSize = 1024;

}  // namespace

int VLIBCProcIsProcAlive(const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    pid_t pid = 0;
    // VLIBCPs counts matches even past the limit, so one slot is enough; its -1 on failure also
    // becomes 0 here.
    return VLIBCPs(name, &pid, 1) > 0 ? 1 : 0;
}

int VLIBCProcIsRunning(const char *name) {
    if (name == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    // "/bin/ps -I | /bin/grep 'name' | /bin/grep -v grep", the name quoted for the shell.
    const std::string cmd =
        vlibc::proc_internal::PsPath() + " -I | /bin/grep " + ShellQuote(name) + " | /bin/grep -v grep";
    // The limit covers the whole pipeline: with "/bin/ps" and the quotes the fixed part takes 45
    // bytes, so a plain name of 1000 bytes is already refused.
    if (cmd.size() >= kCommandSize) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return 0;
    }
    vlibc::UniquePipe out(::popen(cmd.c_str(), "re"));
    if (!out) {
        VLOG_ERR("popen failed, errno=%m");
        return 0;
    }
    vlibc::LineReader lines(out.get());
    // Only the first line left by the pipeline counts. grep reads the name as a pattern but strstr
    // literally, so a line matched only as a pattern gives 0.
    return lines.Next() && std::strstr(lines.data(), name) != nullptr ? 1 : 0;
}
