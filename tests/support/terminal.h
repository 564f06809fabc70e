#pragma once

// The programs on a pseudo-terminal, as when started from a console: the
// terminal's foreground job, or a job of a shell that can suspend, resume
// or background it. What they show is read byte for byte from the
// terminal's other side.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace bankpack::test {

using Clock = std::chrono::steady_clock;

// How long a run on the terminal may take: many times what any takes, so
// that a program that waits where it should not fails its own test in
// seconds instead of holding up the rest.
inline constexpr auto kTerminalTimeLimit = std::chrono::seconds(10);

// Reads what the terminal has for the test into `into`, waiting until
// `deadline` at most; false once the program has gone (or at the deadline,
// with `timed_out` set).
bool ReadFromTerminal(int master, std::string& into, Clock::time_point deadline, bool& timed_out);

struct TerminalRun {
    int exit_code = -1;
    int signal = 0;
    std::string out;
    termios before{};
    termios after{};
};

bool SameMode(const termios& a, const termios& b);
bool InLineMode(int terminal);

// On a terminal the echoed key ends its line, so that the shell's prompt
// starts on one of its own.
inline const std::string kEchoEnd = "\r\n";

// How the program stands to its terminal.
enum class Job {
    Foreground,  // the terminal's own program, as when a console opens for it
    Background,  // started with `&` from a shell that keeps the terminal
    UnderShell,  // in the foreground of a shell that can suspend and resume it
};

// What the shell prints when the job has stopped; it resumes the job when a
// line is typed.
inline const std::string kStoppedMark = "[stopped]\n";

// More of a run on the terminal.
struct TerminalExtras {
    std::optional<Injection> inject;  // a system call of the program's made to fail or slow
    // Called with what the terminal has shown so far each time more comes,
    // and the program's process ID: may type, or send a signal.
    std::function<void(int master, const std::string& shown, pid_t program)> watch;
};

// Runs the program on a fresh terminal. `typed_ahead` is queued before the
// program starts; `on_prompt` may type once the prompt has appeared.
TerminalRun RunInTerminal(const TempDir& dir, std::vector<std::string> args,
                          const std::string& typed_ahead,
                          const std::function<void(int master)>& on_prompt = {},
                          Job kind = Job::Foreground, const char* program = BANKPACK_EXE,
                          const std::filesystem::path& output_file = {},
                          const TerminalExtras& extras = {});

// What a terminal's screen shows once `bytes` have been written to it: the
// lines, each without its end, a carriage return going back to the line's
// start and ESC [ K erasing to its end, as a terminal does. A line that
// ends blank is no line.
std::vector<std::string> ScreenOf(const std::string& bytes);

}  // namespace bankpack::test
