// Appliances come and go without leaving loop devices, mounts or processes behind,
// also when their owner is killed in the middle of a run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_temp_dir.h"
#include "tools/appliance/appliance.h"
#include "tools/appliance/gtest_support.h"

namespace {

using appliance::Appliance;
using vos_test::ReadTextFile;

// Loop devices whose backing file belongs to the appliance with this id.
std::vector<std::string> LoopsOf(const std::string &id) {
    std::vector<std::string> found;
    DIR *d = opendir("/sys/block");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("loop", 0) != 0) continue;
        std::string backing = ReadTextFile("/sys/block/" + name + "/loop/backing_file");
        if (backing.find(id) != std::string::npos) found.push_back(name + " -> " + backing);
    }
    closedir(d);
    return found;
}

// Host processes in the appliance's pid namespace ("pid:[N]").
std::vector<std::string> ProcessesIn(const std::string &pid_ns) {
    std::vector<std::string> found;
    DIR *d = opendir("/proc");
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        char link[64] = {};
        std::string path = std::string("/proc/") + e->d_name + "/ns/pid";
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && pid_ns == link) found.push_back(e->d_name);
    }
    closedir(d);
    return found;
}

std::vector<std::string> HostMountsMentioning(const std::string &text) {
    std::vector<std::string> found;
    std::istringstream in(ReadTextFile("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line))
        if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
}

struct Leftovers {
    std::vector<std::string> loops, processes, mounts, temp_entries;
    bool empty() const {
        return loops.empty() && processes.empty() && mounts.empty() && temp_entries.empty();
    }
};

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

Leftovers LeftoversOf(const std::string &id, const std::string &pid_ns) {
    return {LoopsOf(id), ProcessesIn(pid_ns), HostMountsMentioning("vos-appliance"),
            Entries("/tmp/vos-appliance")};
}

// Teardown after a kill happens in the appliance's pid 1 once it notices: give it a
// moment, bounded, before judging.
Leftovers WaitForNoLeftovers(const std::string &id, const std::string &pid_ns) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Leftovers left = LeftoversOf(id, pid_ns);
    while (!left.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = LeftoversOf(id, pid_ns);
    }
    return left;
}

std::string Describe(const Leftovers &l) {
    std::string s;
    for (const auto &x : l.loops) s += "loop " + x + "\n";
    for (const auto &x : l.processes) s += "process " + x + "\n";
    for (const auto &x : l.mounts) s += "mount " + x + "\n";
    for (const auto &x : l.temp_entries) s += "temp entry " + x + "\n";
    return s;
}

// Creates an appliance in a child process, reports its id and pid namespace, starts a
// long run and waits to be killed.
pid_t StartDoomedOwner(std::string *id, std::string *pid_ns) {
    int p[2];
    if (pipe(p) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string error;
        auto a = Appliance::Create({}, &error);
        if (!a) {
            dprintf(p[1], "error %s\n", error.c_str());
            _exit(1);
        }
        a->Run({"sh", "-c", "mkdir -p /tmp/bootmnt && mount /dev/vexaboot2 /tmp/bootmnt && echo running"});
        dprintf(p[1], "%s %s\n", a->id().c_str(), a->pid_namespace().c_str());
        a->Run({"sh", "-c", "cd /tmp/bootmnt && sleep 60"});  // killed during this run
        _exit(0);
    }
    close(p[1]);
    std::string line;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) {
        line.append(buf, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos) break;
    }
    close(p[0]);
    std::istringstream words(line);
    words >> *id >> *pid_ns;
    return pid;
}

// A child forked from the owner inherits the owner's end of the holder's lifeline; it
// must not keep Destroy waiting.
TEST(ApplianceLifecycle, DestroyDoesNotWaitForForkedChildrenOfTheOwner) {
    APPLIANCE_REQUIRE_ROOT();
    std::string error;
    auto a = Appliance::Create({}, &error);
    ASSERT_NE(a, nullptr) << error;
    std::string id = a->id(), pid_ns = a->pid_namespace();
    fflush(nullptr);
    // The child outlives any Destroy that does not wait for it by far; one that waited
    // would take at least its whole life.
    constexpr int kChildLifeSeconds = 60;
    pid_t child = fork();
    if (child == 0) {
        sleep(kChildLifeSeconds);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    auto t0 = std::chrono::steady_clock::now();
    bool clean = a->Destroy(&error);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(clean) << error << " (after " << ms << " ms)";
    EXPECT_LT(ms, kChildLifeSeconds * 1000.0 / 2) << "Destroy waited for the owner's child";
    Leftovers left = LeftoversOf(id, pid_ns);
    EXPECT_TRUE(left.empty()) << Describe(left);
}

TEST(ApplianceLifecycle, FiftyCyclesOneKilledLeaveNothingBehind) {
    APPLIANCE_REQUIRE_ROOT();
    constexpr int kCycles = 50;
    constexpr int kKilled = 25;
    double total_ms = 0, create_ms = 0, destroy_ms = 0;
    int measured = 0;
    // Warm the pristine image cache so that cycle times show the per-appliance cost.
    {
        std::string error;
        auto warm = Appliance::Create({}, &error);
        ASSERT_NE(warm, nullptr) << error;
    }
    for (int i = 0; i < kCycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        std::string id, pid_ns;
        if (i == kKilled) {
            pid_t owner = StartDoomedOwner(&id, &pid_ns);
            ASSERT_GT(owner, 0);
            ASSERT_FALSE(id.empty() || id == "error") << "the owner could not create its appliance";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_FALSE(ProcessesIn(pid_ns).empty()) << "the appliance was not running when killed";
            ASSERT_EQ(LoopsOf(id).size(), 4u) << "the leak check would not see this appliance's loops";
            ASSERT_EQ(kill(owner, SIGKILL), 0);
            int status = 0;
            ASSERT_EQ(waitpid(owner, &status, 0), owner);
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            auto t0 = std::chrono::steady_clock::now();
            std::string error;
            auto a = Appliance::Create({}, &error);
            ASSERT_NE(a, nullptr) << error;
            auto t1 = std::chrono::steady_clock::now();
            id = a->id();
            pid_ns = a->pid_namespace();
            ASSERT_EQ(LoopsOf(id).size(), 4u) << "the leak check would not see this appliance's loops";
            appliance::RunResult r = a->Run({"true"});
            ASSERT_TRUE(r.ok()) << r.Describe();
            auto t2 = std::chrono::steady_clock::now();
            ASSERT_TRUE(a->Destroy(&error)) << error;
            auto t3 = std::chrono::steady_clock::now();
            create_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
            destroy_ms += std::chrono::duration<double, std::milli>(t3 - t2).count();
            total_ms += std::chrono::duration<double, std::milli>(t3 - t0).count();
            ++measured;
            // Destroy has returned: nothing may be left, without waiting.
            Leftovers now = LeftoversOf(id, pid_ns);
            EXPECT_TRUE(now.loops.empty() && now.processes.empty() && now.mounts.empty()) << Describe(now);
        }
        Leftovers left = WaitForNoLeftovers(id, pid_ns);
        EXPECT_TRUE(left.empty()) << Describe(left);
    }
    printf(
        "appliance cycle (create + run true + destroy): %.1f ms on average over %d cycles "
        "(create %.1f ms, destroy %.1f ms)\n",
        total_ms / measured, measured, create_ms / measured, destroy_ms / measured);
}

}  // namespace
