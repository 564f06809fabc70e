#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/signals_posix.h"
#include "platform/system_errors.h"
#include "rules/posix_terminal_keys.h"

namespace bankpack::platform {

namespace {

// How long the rest of an escape sequence may take to arrive after its Esc;
// terminals send a sequence in one go, a person cannot type that fast.
constexpr int kSequencePauseMs = 50;

// Standard output that is closed, or not open for writing, is treated as
// absent: the lines are dropped and the run goes on. Any other refusal (a
// full disk, a device error) shows up on the real write and is reported.
bool StandardOutputUsable()
{
    static const bool usable = write(STDOUT_FILENO, "", 0) == 0 || errno != EBADF;
    return usable;
}

void WaitUntilWritable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

// Reads one byte from the terminal; false when none came within `timeout_ms`
// (-1 waits for ever).
bool ReadKeyByte(int fd, int timeout_ms, char& byte)
{
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return false;
        }
        const ssize_t got = read(fd, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;
        // End of input or a terminal that went away: no key can come.
        throw NoConsoleFailure();
    }
}

}  // namespace

void WriteOutput(std::string_view text)
{
    if (!StandardOutputUsable()) return;
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written >= 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitUntilWritable(STDOUT_FILENO);
            continue;
        }
        // Nobody reads the lines any more; that is no reason to stop packing.
        if (errno == EPIPE) return;
        throw OutputErrorFailure(errno);
    }
}

void WriteError(std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

bool HasKeyboard()
{
    // A background job that read the terminal would be stopped by SIGTTIN.
    return isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
}

bool StatusLineAvailable()
{
    // A terminal that cannot move the cursor back (TERM=dumb: an editor's
    // shell buffer) would show every redrawing as a line of its own; a job
    // in the background of its terminal has no business drawing on it.
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
    return isatty(STDERR_FILENO) == 1 && tcgetpgrp(STDERR_FILENO) == getpgrp();
}

std::size_t StatusLineColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void ShowStatusLine(std::string_view text) noexcept
{
    if (!posix::BeginStatusDrawing()) return;
    // Back to the line's start, the text, and the rest of the earlier line
    // erased (ECMA-48 EL).
    WriteError("\r");
    WriteError(text);
    WriteError("\x1b[K");
    posix::EndStatusDrawing(true);
}

void ClearStatusLine() noexcept
{
    if (!posix::BeginStatusDrawing()) return;
    WriteError("\r\x1b[K");
    posix::EndStatusDrawing(false);
}

std::string WaitForKey()
{
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) throw NoConsoleFailure();
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter gives CR, its own character
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    posix::RawTerminal terminal(STDIN_FILENO, saved, raw);

    std::string bytes;
    char byte;
    ReadKeyByte(STDIN_FILENO, -1, byte);
    bytes += byte;
    std::string echo;
    for (;;) {
        TerminalKey key = ScanTerminalKey(bytes, false);
        if (key.complete) {
            echo = std::move(key.echo);
            break;
        }
        if (!ReadKeyByte(STDIN_FILENO, kSequencePauseMs, byte)) {
            echo = ScanTerminalKey(bytes, true).echo;
            break;
        }
        bytes += byte;
    }
    // A shell's prompt follows at once: on a terminal it starts a line of its
    // own, not behind the echoed key. Output to a file or a pipe keeps the
    // echo alone, the same bytes as everywhere.
    if (isatty(STDOUT_FILENO) == 1) echo += "\r\n";
    return echo;
}

}  // namespace bankpack::platform
