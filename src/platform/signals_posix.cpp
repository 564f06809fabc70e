#include "platform/signals_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bankpack::platform::posix {

namespace {

volatile sig_atomic_t g_temp_registered = 0;
char g_temp_path[PATH_MAX];

volatile sig_atomic_t g_raw_active = 0;
int g_tty_fd = -1;
termios g_tty_saved;
termios g_tty_raw;

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction g_stop_previous[3];

void RestoreTerminal()
{
    if (g_raw_active) tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
}

void Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnTerminatingSignal(int sig)
{
    RestoreTerminal();
    if (g_temp_registered) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    Unblock(sig);
    raise(sig);
}

void OnStopSignal(int sig)
{
    const int saved_errno = errno;
    RestoreTerminal();
    struct sigaction ours;
    sigaction(sig, nullptr, &ours);
    signal(sig, SIG_DFL);
    Unblock(sig);
    raise(sig);  // stops here; returns once the job is continued
    sigaction(sig, &ours, nullptr);
    if (g_raw_active) tcsetattr(g_tty_fd, TCSANOW, &g_tty_raw);
    errno = saved_errno;
}

}  // namespace

void InstallInterruptCleanup()
{
    for (const int sig : kTerminatingSignals) {
        struct sigaction previous;
        if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = OnTerminatingSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kTerminatingSignals) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

void RegisterTempFile(const char* path)
{
    g_temp_registered = 0;
    // A cut name could remove some other file; such a path cannot be created
    // anyway, so there is nothing to clean up for it.
    if (std::strlen(path) >= sizeof g_temp_path) return;
    std::strcpy(g_temp_path, path);
    g_temp_registered = 1;
}

void ForgetTempFile()
{
    g_temp_registered = 0;
}

DeferredInterrupts::DeferredInterrupts()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kTerminatingSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

DeferredInterrupts::~DeferredInterrupts()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RawTerminal::RawTerminal(int fd, const termios& saved, const termios& raw)
{
    g_tty_fd = fd;
    g_tty_saved = saved;
    g_tty_raw = raw;
    for (std::size_t i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(kStopSignals[i], &action, &g_stop_previous[i]);
    }
    g_raw_active = 1;
    // TCSANOW, not TCSAFLUSH: a key typed while the packages were written
    // must still end the wait.
    tcsetattr(fd, TCSANOW, &raw);
}

RawTerminal::~RawTerminal()
{
    tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
    g_raw_active = 0;
    for (std::size_t i = 0; i < 3; ++i) sigaction(kStopSignals[i], &g_stop_previous[i], nullptr);
}

}  // namespace bankpack::platform::posix
