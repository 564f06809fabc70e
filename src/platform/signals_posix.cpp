#include "platform/signals_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace bankpack::platform::posix {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "signal handlers share these flags");

// The named temporary files of this run: both packages of a pair may have
// one at once.
struct TempSlot {
    volatile sig_atomic_t registered = 0;
    int folder = -1;
    char name[NAME_MAX + 1];
};
constexpr int kTempSlots = 4;
TempSlot g_temps[kTempSlots];

// How deep this thread is in held-back sections, and the signal mask the
// outermost one found; see DeferredInterrupts.
thread_local int t_deferred_depth = 0;
thread_local sigset_t t_before_deferred;

// The leases being watched: a descriptor per slot (-1 for a free slot), and
// whether its lease has broken.
constexpr int kLeaseSlots = 8;
std::atomic<int> g_lease_fd[kLeaseSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<int> g_lease_broken[kLeaseSlots];
std::atomic<bool> g_lease_handler{false};

// The status line: whether one is shown, whether it is being drawn, and
// whether a terminating signal has come, after which none is drawn.
std::atomic<int> g_status_shown{0};
std::atomic<int> g_status_drawing{0};
std::atomic<int> g_status_ending{0};

volatile sig_atomic_t g_raw_active = 0;
int g_tty_fd = -1;
termios g_tty_saved;
termios g_tty_raw;

// Signals that arrive from outside at any moment: another program, the
// terminal, a timer or a resource limit sends them.
constexpr int kOutsideSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Signals the process brings on itself, on the thread at fault: they are
// never held back, and never wait for the package thread, which may be the
// very thread they stopped.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGABRT};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction g_stop_previous[3];

struct sigaction g_previous[NSIG];

// The outside signals, the real-time ones included (the C library keeps the
// first few for itself).
sigset_t OutsideSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kOutsideSignals) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

bool IsFault(int sig)
{
    for (const int fault : kFaultSignals)
        if (sig == fault) return true;
    return false;
}

void RestoreTerminal()
{
    if (g_raw_active) tcsetattr(g_tty_fd, TCSANOW, &g_tty_saved);
}

// Leaves the terminal as it was before the status line: the line being
// drawn is waited for (a moment at most), then erased.
void EraseStatusLine()
{
    g_status_ending.store(1);
    const timespec moment{0, 1'000'000};
    for (int i = 0; i < 200 && g_status_drawing.load() != 0; ++i) nanosleep(&moment, nullptr);
    if (g_status_shown.exchange(0) == 0) return;
    static const char kErase[] = "\r\x1b[K";
    if (write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
        // Nothing more can be done for the terminal.
    }
}

void Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The real-time signal kept for broken leases: the last one, which the C
// library never takes for itself.
int LeaseSignal()
{
    return SIGRTMAX;
}

// Runs only on the thread that changes what is on disk, never inside one of
// its held-back sections (see DeferredInterrupts): what is registered is
// what is on disk.
void OnTerminatingSignal(int sig, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    const bool fault = IsFault(sig);
    RestoreTerminal();
    EraseStatusLine();
    for (TempSlot& temp : g_temps) {
        if (temp.registered) unlinkat(temp.folder, temp.name, 0);
        temp.registered = 0;
    }
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault the processor raised comes again as soon as the handler
    // returns, now handled as before, with its own address for whoever reads
    // it; any other signal is sent once more.
    const bool raised_by_cpu =
        fault && info != nullptr && info->si_code > 0 && sig != SIGSYS && sig != SIGABRT;
    if (!raised_by_cpu) {
        Unblock(sig);
        raise(sig);
    }
    errno = saved_errno;
}

// The system tells of a broken lease with the file's descriptor; the same
// signal sent by another program is an outside signal like the rest.
void OnLeaseSignal(int sig, siginfo_t* info, void* context)
{
    if (info == nullptr || info->si_code <= 0) {
        const struct sigaction& previous = g_previous[sig];
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
        OnTerminatingSignal(sig, info, context);
        return;
    }
    const int saved_errno = errno;
    for (int slot = 0; slot < kLeaseSlots; ++slot) {
        if (g_lease_fd[slot].load() != info->si_fd) continue;
        g_lease_broken[slot].store(1);
        // The writer waits until the lease is given up, or for the system's
        // lease-break time.
        fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved_errno;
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

void InstallLeaseHandler(const sigset_t& held_while_handling)
{
    const int sig = LeaseSignal();
    if (sigaction(sig, nullptr, &g_previous[sig]) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = OnLeaseSignal;
    // A writer's open that breaks a lease of this very process goes on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_mask = held_while_handling;
    if (sigaction(sig, &action, nullptr) == 0) g_lease_handler.store(true);
}

void InstallCleanup(int sig, const sigset_t& held_while_handling)
{
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) != 0) return;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) return;
    g_previous[sig] = previous;
    struct sigaction action {};
    action.sa_sigaction = OnTerminatingSignal;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = held_while_handling;
    sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallInterruptCleanup()
{
    // One clean-up at a time on a thread; the process ends with the first.
    const sigset_t outside = OutsideSignals();
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&outside, sig) == 1 && sig != LeaseSignal()) InstallCleanup(sig, outside);
    for (const int sig : kFaultSignals) InstallCleanup(sig, outside);
    InstallLeaseHandler(outside);
    // A signal mask survives exec: a signal the starting program held back
    // would stay held back here for good, and the tool would never hear of
    // a broken lease, clean up on an interrupt or give the terminal back on
    // Ctrl+Z. Every signal it handles is let through; one that was ignored
    // stays ignored all the same.
    sigset_t handled = outside;
    for (const int sig : kFaultSignals) sigaddset(&handled, sig);
    for (const int sig : kStopSignals) sigaddset(&handled, sig);
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

bool BeginStatusDrawing()
{
    g_status_drawing.store(1);
    if (g_status_ending.load() == 0) return true;
    g_status_drawing.store(0);
    return false;
}

void EndStatusDrawing(bool shown)
{
    g_status_shown.store(shown ? 1 : 0);
    g_status_drawing.store(0);
}

int RegisterTempFile(int folder_fd, const char* name)
{
    // A cut name could remove some other file; such a name cannot be created
    // anyway, so there is nothing to clean up for it.
    if (std::strlen(name) >= sizeof g_temps[0].name) return -1;
    for (int slot = 0; slot < kTempSlots; ++slot) {
        TempSlot& temp = g_temps[slot];
        if (temp.registered) continue;
        std::strcpy(temp.name, name);
        temp.folder = folder_fd;
        temp.registered = 1;
        return slot;
    }
    return -1;
}

void ForgetTempFile(int slot)
{
    if (slot >= 0 && slot < kTempSlots) g_temps[slot].registered = 0;
}

int WatchLease(int fd)
{
    if (!g_lease_handler.load()) return -1;
    for (int slot = 0; slot < kLeaseSlots; ++slot) {
        int free_slot = -1;
        if (!g_lease_fd[slot].compare_exchange_strong(free_slot, fd)) continue;
        g_lease_broken[slot].store(0);
        if (fcntl(fd, F_SETSIG, LeaseSignal()) == 0) return slot;
        g_lease_fd[slot].store(-1);
        return -1;
    }
    return -1;
}

bool LeaseBroken(int slot)
{
    return slot >= 0 && g_lease_broken[slot].load() != 0;
}

void UnwatchLease(int slot)
{
    if (slot >= 0) g_lease_fd[slot].store(-1);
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

namespace bankpack::platform {

SignalsBlockedForNewThreads::SignalsBlockedForNewThreads()
{
    const sigset_t outside = posix::OutsideSignals();
    pthread_sigmask(SIG_BLOCK, &outside, &previous_);
}

SignalsBlockedForNewThreads::~SignalsBlockedForNewThreads()
{
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace bankpack::platform

namespace bankpack::platform {

DeferredInterrupts::DeferredInterrupts()
{
    if (posix::t_deferred_depth++ > 0) return;
    const sigset_t outside = posix::OutsideSignals();
    pthread_sigmask(SIG_BLOCK, &outside, &posix::t_before_deferred);
}

DeferredInterrupts::~DeferredInterrupts()
{
    if (--posix::t_deferred_depth > 0) return;
    pthread_sigmask(SIG_SETMASK, &posix::t_before_deferred, nullptr);
}

}  // namespace bankpack::platform
