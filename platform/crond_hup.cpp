// The hang-up of the cron daemon after a crontab change.
//
// The pid is read and signalled here rather than by a shell line built around the file's
// contents: whatever the pid file holds never reaches a shell.
#include <signal.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_ops.h"
#include "platform/schedule.h"

namespace {
static constexpr const char *kModule = "crond_hup";

// "1234", " 1234\n" -> 1234; "", "12ab", "1 2", "0", "-5", "99999999999" -> -1.
long ParsePid(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == digits || at - digits > 9) return -1;
    const long pid = std::strtol(text.c_str() + digits, nullptr, 10);
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at != text.size() || pid <= 0 || pid > INT_MAX) return -1;
    return pid;
}
}  // namespace

int VEXACrondHup() {
    if (!VLIBCFileIsRegular(kCrondPidPath)) return 0;
    vlibc::UniqueFile f{std::fopen(kCrondPidPath, "re")};
    if (!f) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    char buf[64];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f.get());
    const long pid = ParsePid(std::string(buf, n));
    if (pid < 0) {
        VLIBC_SET_ERR(vlibc::kErrOpen);
        return -1;
    }
    if (::kill(static_cast<pid_t>(pid), SIGHUP) != 0) {
        VLIBC_SET_ERR(vlibc::kErrSignal);
        return -1;
    }
    return 0;
}
