#pragma once

#include <signal.h>
#include <termios.h>

// What must be undone if a signal ends the process: a terminal left in raw
// mode, and a temporary package file. Kept in static storage so the signal
// handlers can reach it without allocating.

namespace bankpack::platform::posix {

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that undo
// the above and then let the signal end the process the default way.
// Signals ignored when the tool started stay ignored.
void InstallInterruptCleanup();

// The temporary file to remove if a signal ends the process; `path` is copied.
void RegisterTempFile(const char* path);
void ForgetTempFile();

// Holds back the terminating signals while a temporary file comes into being
// or goes away, so that one is never left behind unregistered, and never
// removed while its name may belong to someone else. Only for the thread
// that alone runs at those moments.
class DeferredInterrupts {
public:
    DeferredInterrupts();
    ~DeferredInterrupts();
    DeferredInterrupts(const DeferredInterrupts&) = delete;
    DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;

private:
    sigset_t previous_;
};

// Puts the terminal on `fd` into `raw` mode until the guard ends, restoring
// `saved` on every path out: return, exception, terminating signal, and for
// the time the job is stopped (Ctrl+Z).
class RawTerminal {
public:
    RawTerminal(int fd, const termios& saved, const termios& raw);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
};

}  // namespace bankpack::platform::posix
