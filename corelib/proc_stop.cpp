// The stop handler and the register of the command being waited for.
#include "corelib/proc_stop.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "corelib/proc_internal.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t g_installed = 0;
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_passOn = 0;
// The process group of the command being waited for, 0 for none.
volatile sig_atomic_t g_running = 0;

// Sends SIGTERM to the running command's group; to the child alone while it has not yet
// made its group (it has not executed the command then, so nothing else belongs to it).
void StopRunning() {
    const pid_t group = static_cast<pid_t>(g_running);
    if (group <= 0) return;
    if (::kill(-group, SIGTERM) != 0) (void)::kill(group, SIGTERM);
}

void OnStopSignal(int sig) {
    const int saved = errno;
    if (g_signal == 0) g_signal = sig;
    if (g_passOn) StopRunning();
    errno = saved;
}

}  // namespace

bool VLIBCProcStopInstall() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    struct sigaction saved[3];
    for (size_t i = 0; i < 3; ++i) {
        if (::sigaction(kStopSignals[i], &action, &saved[i]) != 0) {
            for (size_t j = 0; j < i; ++j) (void)::sigaction(kStopSignals[j], &saved[j], nullptr);
            return false;
        }
    }
    g_passOn = 1;
    g_installed = 1;
    return true;
}

int VLIBCProcStopSignal() { return g_signal; }

int VLIBCProcStopPending() { return g_passOn ? g_signal : 0; }

bool VLIBCProcStopPassOn(bool on) {
    const bool was = g_passOn != 0;
    g_passOn = on ? 1 : 0;
    return was;
}

namespace vlibc::proc_internal {

StoppableChild::StoppableChild() : active_(g_installed != 0) {
    if (!active_) return;
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStopSignals) sigaddset(&stops, sig);
    (void)::sigprocmask(SIG_BLOCK, &stops, &saved_);  // valid arguments: cannot fail
}

void StoppableChild::InChild(bool own_group) {
    if (!active_) return;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kStopSignals) (void)::sigaction(sig, &dfl, nullptr);
    if (own_group) (void)::setpgid(0, 0);
    // A stop that came since the fork is pending and ends the child here, before the command.
    (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void StoppableChild::Started(pid_t pid, bool own_group) {
    if (!active_ || pid <= 0) return;
    // Made here too, so that the group exists whichever of the two runs first; the child
    // that leads a session of its own has made it itself (this then fails harmlessly).
    if (own_group) (void)::setpgid(pid, pid);
    g_running = pid;
    registered_ = true;
    // A stop that came since the fork has waited, blocked, for the register: it reaches
    // the child now.
    (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

StoppableChild::~StoppableChild() {
    if (!active_) return;
    if (registered_)
        g_running = 0;
    else
        (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace vlibc::proc_internal
