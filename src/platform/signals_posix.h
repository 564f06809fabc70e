#pragma once

#include <signal.h>
#include <termios.h>

// What must be undone if a signal ends the process: a terminal left in raw
// mode, and a named temporary package file. Kept in static storage so the
// signal handlers can reach it without allocating.

namespace bankpack::platform::posix {

// Installs the handlers that undo the above and then let the signal end the
// process the way it would have ended it without them: for every signal
// whose default action ends the process and that a handler can catch, but
// SIGPIPE (a closed standard output is no reason to stop) and SIGXFSZ (an
// exceeded file size limit is reported as a failed write). Signals ignored
// when the tool started stay ignored; every signal it handles (these, the
// lease signal, the stop signals) is let through, whatever mask the tool
// was started with.
void InstallInterruptCleanup();

// A temporary file to remove if a signal ends the process: `name` (copied)
// in the folder open as `folder_fd`. Returns its slot, which forgets it
// again; -1 where none was free (more than a run ever makes) or the name
// is too long to be a file's.
int RegisterTempFile(int folder_fd, const char* name);
void ForgetTempFile(int slot);

// Read leases (Linux): another program that opens a leased file for writing
// breaks the lease, and the system tells with a real-time signal of our
// own. The handler records the break in the file's slot and gives the lease
// up at once, so the writer is not kept waiting.

// Prepares `fd` to tell of a broken lease, and returns its slot; -1 when no
// lease should be taken (no handler installed, or no slot free).
int WatchLease(int fd);
// Whether the lease watched in `slot` has broken since.
bool LeaseBroken(int slot);
// Stops watching; before the descriptor is closed.
void UnwatchLease(int slot);

// The status line on standard error (see ShowStatusLine), drawn from a
// thread that never handles a signal. A terminating signal erases a line
// that is shown before the process ends; so that it never meets half a
// line, drawing happens only between a BeginStatusDrawing that says yes
// (no, once such a signal is being handled) and its EndStatusDrawing,
// which tells whether a line now stands on the terminal.
bool BeginStatusDrawing();
void EndStatusDrawing(bool shown);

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
