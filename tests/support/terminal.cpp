/*
 * Starts a program on a new pseudo-terminal, collects the bytes it shows and returns them with its
 * exit state and the terminal's modes before and after. The parent keeps the master end and reads
 * it in a loop until the program has gone or the deadline passes; the child takes the slave end
 * and either becomes the program or plays a shell that forks it. A separate helper replays such
 * bytes into the lines a screen would show.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/argv.h"
#include "support/texts.h"

namespace bankpack::test {

namespace {

// Plays a shell on the terminal: runs the job in a process group of its own
// and resumes it each time it stops (Ctrl+Z), as `fg` would.
[[noreturn]] void ActAsShell(Job kind, const std::function<void()>& exec_job)
{
    // A background process that calls tcsetpgrp is stopped by SIGTTOU unless it ignores it. The
    // job would inherit the ignoring through fork and exec, so it sets the default back.
    signal(SIGTTOU, SIG_IGN);  // handing the terminal around
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);
        // Wait for the parent's tcsetpgrp, or the program could touch the terminal while still in
        // the background.
        if (kind == Job::UnderShell)
            while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(100);
        exec_job();
    }
    // Both sides call setpgid, so the group exists whichever runs first after the fork.
    setpgid(job, job);
    if (kind == Job::UnderShell) tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    // WUNTRACED makes waitpid return for a stop as well as for an end; only a stop enters the
    // loop.
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (write(STDOUT_FILENO, kStoppedMark.data(), kStoppedMark.size()) < 0) _exit(124);
        char line;
        if (read(STDIN_FILENO, &line, 1) != 1) _exit(125);
        // The terminal goes over before SIGCONT, so the job wakes in the foreground, even one
        // started as Background.
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
    // A job killed by a signal shows up as an exit code, as in a shell: SIGKILL (9) gives 137.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

bool ReadFromTerminal(int master, std::string& into, Clock::time_point deadline, bool& timed_out)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{master, POLLIN, 0};
        // A negative timeout would make poll wait for ever, so a deadline 3 ms past gives 0, not
        // -3.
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

bool SameMode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A failed tcgetattr counts as not being in line mode, which also ends the wait before a key is
// typed.
bool InLineMode(int terminal)
{
    termios mode;
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) != 0;
}

TerminalRun RunInTerminal(const TempDir& dir, std::vector<std::string> args,
                          const std::string& typed_ahead,
                          const std::function<void(int master)>& on_prompt, Job kind,
                          const char* program, const std::filesystem::path& output_file,
                          const TerminalExtras& extras)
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
    // Taken after the two changes above, so that a difference from `after` is not of the test's
    // own making.
    tcgetattr(master, &run.before);
    if (!typed_ahead.empty()) {
        EXPECT_EQ(write(master, typed_ahead.data(), typed_ahead.size()),
                  static_cast<ssize_t>(typed_ahead.size()));
    }

    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        ResetSignalsForProgram();
        // login_tty starts a session with the slave as its controlling terminal and standard
        // streams. The child thereby leads a process group numbered `pid`, which the kill at the
        // time limit relies on.
        if (login_tty(slave) != 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        if (!output_file.empty()) {
            const int file = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(126);
        }
        // The preload acts only at execv, so the process playing the shell is not itself injected.
        if (extras.inject) {
            setenv("LD_PRELOAD", BANKPACK_INJECT_LIBRARY, 1);
            setenv("BANKPACK_INJECT_CALL", extras.inject->call.c_str(), 1);
            setenv("BANKPACK_INJECT_MATCH", extras.inject->match.c_str(), 1);
            setenv("BANKPACK_INJECT_NTH", std::to_string(extras.inject->nth).c_str(), 1);
            setenv("BANKPACK_INJECT_ERRNO", std::to_string(extras.inject->error).c_str(), 1);
            setenv("BANKPACK_INJECT_ACTION", extras.inject->action.c_str(), 1);
        }
        const auto exec_program = [&args, program] {
            const Argv argv(program, args);
            execv(argv.program(), argv.data());
            _exit(127);
        };
        if (kind != Job::Foreground) ActAsShell(kind, exec_program);
        exec_program();
    }
    // While the parent held the slave open, reading the master would not fail with EIO after the
    // program's end, and each run would last until the deadline.
    close(slave);
    const Clock::time_point deadline = Clock::now() + kTerminalTimeLimit;
    bool prompted = false;
    bool timed_out = false;
    while (ReadFromTerminal(master, run.out, deadline, timed_out)) {
        if (extras.watch) extras.watch(master, run.out, pid);
        // The search covers everything shown so far, so a prompt split between two reads is still
        // found.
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

std::vector<std::string> ScreenOf(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;  // in bytes of the line: the programs' texts are whole characters
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
            // `column` never exceeds the line's length, so this only shortens: "abc\rx" then ESC [
            // K has column 1 and leaves "x".
            line.resize(column);
            i += 2;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    // Only blank lines at the end go; one between two texts stays, and empty input gives no lines.
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
        lines.pop_back();
    return lines;
}

}  // namespace bankpack::test
