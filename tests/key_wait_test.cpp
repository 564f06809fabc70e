// The closing prompt and the key wait, over a real pseudo-terminal: the
// program is the terminal's foreground job, as when started from a console.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/files.h"
#include "support/named_case.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

using Clock = std::chrono::steady_clock;

// How long a run on the terminal may take: many times what any takes, so
// that a program that waits where it should not fails its own test in
// seconds instead of holding up the rest.
constexpr auto kTerminalTimeLimit = std::chrono::seconds(10);

// Reads what the terminal has for the test into `into`, waiting until
// `deadline` at most; false once the program has gone (or at the deadline,
// with `timed_out` set).
bool ReadFromTerminal(int master, std::string& into, Clock::time_point deadline, bool& timed_out)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{master, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            timed_out = true;
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // EIO: the program has gone
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

struct TerminalRun {
    int exit_code = -1;
    int signal = 0;
    std::string out;
    termios before{};
    termios after{};
};

bool SameMode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool InLineMode(int terminal)
{
    termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

// On a terminal the echoed key ends its line, so that the shell's prompt
// starts on one of its own.
const std::string kEchoEnd = "\r\n";

// How the program stands to its terminal.
enum class Job {
    Foreground,  // the terminal's own program, as when a console opens for it
    Background,  // started with `&` from a shell that keeps the terminal
    UnderShell,  // in the foreground of a shell that can suspend and resume it
};

// What the shell prints when the job has stopped; it resumes the job when a
// line is typed.
const std::string kStoppedMark = "[stopped]\n";

// Plays a shell on the terminal: runs the job in a process group of its own
// and resumes it each time it stops (Ctrl+Z), as `fg` would.
[[noreturn]] void ActAsShell(Job kind, const std::function<void()>& exec_job)
{
    signal(SIGTTOU, SIG_IGN);  // handing the terminal around
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);
        if (kind == Job::UnderShell)
            while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(100);
        exec_job();
    }
    setpgid(job, job);
    if (kind == Job::UnderShell) tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (write(STDOUT_FILENO, kStoppedMark.data(), kStoppedMark.size()) < 0) _exit(124);
        char line;
        if (read(STDIN_FILENO, &line, 1) != 1) _exit(125);
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs the program on a fresh terminal. `typed_ahead` is queued before the
// program starts; `on_prompt` may type once the prompt has appeared.
TerminalRun RunInTerminal(const TempDir& dir, std::vector<std::string> args,
                          const std::string& typed_ahead,
                          const std::function<void(int master)>& on_prompt = {},
                          Job kind = Job::Foreground, const char* program = BANKPACK_EXE,
                          const std::filesystem::path& output_file = {})
{
    TerminalRun run;
    int master = -1, slave = -1;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios mode;
    tcgetattr(slave, &mode);
    // No CR added to line ends and no echo by the terminal itself, so the
    // bytes read are exactly the bytes the program wrote.
    mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &mode);
    tcgetattr(master, &run.before);
    if (!typed_ahead.empty()) {
        EXPECT_EQ(write(master, typed_ahead.data(), typed_ahead.size()),
                  static_cast<ssize_t>(typed_ahead.size()));
    }

    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        ResetSignalsForProgram();
        if (login_tty(slave) != 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        if (!output_file.empty()) {
            const int file = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(126);
        }
        const auto exec_program = [&args, program] {
            const Argv argv(program, args);
            execv(argv.program(), argv.data());
            _exit(127);
        };
        if (kind != Job::Foreground) ActAsShell(kind, exec_program);
        exec_program();
    }
    close(slave);
    const Clock::time_point deadline = Clock::now() + kTerminalTimeLimit;
    bool prompted = false;
    bool timed_out = false;
    while (ReadFromTerminal(master, run.out, deadline, timed_out)) {
        if (!prompted && on_prompt && run.out.find(kPrompt) != std::string::npos) {
            prompted = true;
            // The prompt is out a moment before the wait switches the
            // terminal to single keys; type only then.
            for (int i = 0; i < 5000 && InLineMode(master); ++i) usleep(1000);
            on_prompt(master);
        }
    }
    if (timed_out) {
        ADD_FAILURE() << "the program was still running after " << kTerminalTimeLimit.count()
                      << " s and was killed; it had shown: " << ::testing::PrintToString(run.out);
        // The session's first process group; a job of the shell's dies with
        // it, by the hangup of its orphaned group.
        kill(-pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    tcgetattr(master, &run.after);
    close(master);
    return run;
}

TEST(KeyWait, ConversionEndsWithPromptAndTheKeyTypedDuringIt)
{
    TempDir dir;
    WriteFile(dir / "music.fsb", TextBytes("bank"));
    WriteFile(dir / "music.fev", TextBytes("events"));

    const TerminalRun run = RunInTerminal(dir, {"music.fsb"}, "x");

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kSuccess + kPrompt + "x" + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after)) << "the terminal mode was not restored";
    EXPECT_TRUE(std::filesystem::exists(dir / "music.bev"));
}

// A terminal for the keys, a file for the lines: the file gets the same
// bytes as without a terminal, the key alone.
TEST(KeyWait, EchoIntoAFileEndsNoLine)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "x", {}, Job::Foreground, BANKPACK_EXE, dir / "lines.txt");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir / "lines.txt"), TextBytes(kUsage + kPrompt + "x"));
}

TEST(KeyWait, WaitsForAKeyTypedAfterThePrompt)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "", [](int master) { ASSERT_EQ(write(master, "q", 1), 1); });
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + "q" + kEchoEnd);
}

struct KeyCase : NamedCase {
    std::string name;
    std::string typed;
    std::string echo;
};

class Keys : public ::testing::TestWithParam<KeyCase> {};

// One key ends the wait, however many bytes the terminal sends for it; what
// follows it stays unread.
TEST_P(Keys, EchoTheirCharacter)
{
    TempDir dir;
    const std::string typed = GetParam().typed;
    const TerminalRun run = RunInTerminal(dir, {}, "", [&typed](int master) {
        ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    });
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + GetParam().echo + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys,
    ::testing::Values(
        KeyCase{.name = "Letter", .typed = "ab", .echo = "a"},
        KeyCase{.name = "Enter", .typed = "\r", .echo = "\r"},
        KeyCase{.name = "Cyrillic", .typed = "Жz", .echo = "Ж"},
        KeyCase{.name = "ArrowGivesNul", .typed = "\x1b[Az", .echo = std::string(1, '\0')},
        KeyCase{.name = "F1GivesNul", .typed = "\x1bOP", .echo = std::string(1, '\0')},
        KeyCase{.name = "LoneEsc", .typed = "\x1b", .echo = "\x1b"}),
    CaseName());

TEST(KeyWait, CtrlZHandsTheTerminalBackAndResumesTheWait)
{
    TempDir dir;
    bool restored_while_stopped = false;
    bool waiting_again = false;
    const TerminalRun run = RunInTerminal(
        dir, {}, "",
        [&](int master) {
            ASSERT_EQ(write(master, "\x1a", 1), 1);
            std::string shown;
            bool timed_out = false;
            const Clock::time_point deadline = Clock::now() + kTerminalTimeLimit;
            while (shown.find(kStoppedMark) == std::string::npos &&
                   ReadFromTerminal(master, shown, deadline, timed_out)) {
            }
            ASSERT_FALSE(timed_out) << "the job did not stop on Ctrl+Z";
            restored_while_stopped = InLineMode(master);
            ASSERT_EQ(write(master, "\n", 1), 1);  // fg
            for (int i = 0; i < 5000 && InLineMode(master); ++i) usleep(1000);
            waiting_again = !InLineMode(master);
            // A wait left in line mode would never see the key: end it.
            ASSERT_EQ(write(master, waiting_again ? "k" : "\x03", 1), 1);
        },
        Job::UnderShell);
    EXPECT_TRUE(restored_while_stopped) << "the shell got the terminal in single-key mode";
    EXPECT_TRUE(waiting_again) << "the resumed wait stayed in line mode";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage + kPrompt + "k" + kEchoEnd);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

TEST(KeyWait, ABackgroundJobDoesNotWait)
{
    TempDir dir;
    const TerminalRun run = RunInTerminal(dir, {}, "", {}, Job::Background);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(SameMode(run.before, run.after));
}

TEST(KeyWait, CtrlCEndsTheProgramAndRestoresTheTerminal)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {}, "", [](int master) { ASSERT_EQ(write(master, "\x03", 1), 1); });
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, kUsage + kPrompt);
    EXPECT_TRUE(SameMode(run.before, run.after)) << "the terminal was left in raw mode";
}

// bankunpack holds only a window opened for it alone, and a terminal is
// never that: the key typed ahead stays unread.
TEST(KeyWait, BankunpackDoesNotWaitOnATerminal)
{
    TempDir dir;
    const TerminalRun run =
        RunInTerminal(dir, {"music.bsb"}, "x", {}, Job::Foreground, BANKUNPACK_EXE);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, Missing("music.bsb"));
    EXPECT_TRUE(SameMode(run.before, run.after));
}

}  // namespace
}  // namespace bankpack::test
