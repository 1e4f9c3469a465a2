// The one-line reason an appliance cannot be built here.
#include "tools/appliance/privilege.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Checks the exact sentence MissingPrivilege gives when CAP_SYS_ADMIN is absent, and which values
// of CI make InCi true. The capability is dropped in a forked child, so the test process keeps its
// own, and the sentence comes back through a pipe.
TEST(Privilege, NamesTheMissingCapabilityInOneLine) {
    if (!appliance::MissingPrivilege().empty()) GTEST_SKIP() << "needs root to drop a capability";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        struct __user_cap_header_struct header {
            _LINUX_CAPABILITY_VERSION_3, 0
        };
        struct __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) _exit(1);
        // Each data element holds 32 capabilities; CAP_SYS_ADMIN is number 21, so its bit is in
        // the first. Only the effective set changes.
        data[0].effective &= ~(1u << CAP_SYS_ADMIN);
        if (syscall(SYS_capset, &header, data) != 0) _exit(1);
        std::string why = appliance::MissingPrivilege();
        (void)!write(p[1], why.data(), why.size());
        _exit(0);
    }
    // The read loop ends at end of file, which comes only when every write end is closed,
    // including this one.
    close(p[1]);
    std::string why;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(why, "virtual appliance needs real root (euid 0, CAP_SYS_ADMIN missing)");
}

TEST(Privilege, CiIsOnlyTheExactWordTrue) {
    const char *saved = getenv("CI");
    // Copied before the loop, since setenv may invalidate what getenv returned.
    std::string keep = saved ? saved : "";
    for (const auto &[value, expected] :
         {std::pair{"true", true}, {"1", false}, {"TRUE", false}, {"", false}}) {
        SCOPED_TRACE(value);
        setenv("CI", value, 1);
        EXPECT_EQ(appliance::InCi(), expected);
    }
    if (saved)
        setenv("CI", keep.c_str(), 1);
    else
        unsetenv("CI");
}

}  // namespace
